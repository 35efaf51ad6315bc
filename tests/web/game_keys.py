"""Playing the game page by keys in a driven browser, counted in the game's
own frames: a busy machine slows the page, never the game's steps, and a key
pressed and let go within one 25 ms frame is never seen, on the desktop either.
"""
import socket
import time

from selenium.webdriver.common.action_chains import ActionChains


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for(driver, script, seconds=30, every=0.1):
    """Whether the script returned something true within the seconds."""
    end = time.time() + seconds
    while time.time() < end:
        if driver.execute_script(script):
            return True
        time.sleep(every)
    return False


def game_frames(driver):
    return driver.execute_script('return window.skerrowGame && skerrowGame._skerrow_frames_run ? '
                                 'skerrowGame._skerrow_frames_run() : 0')


def wait_frames(driver, n, seconds=30):
    """Whether the game ran n more frames within the seconds. Asked every tenth
    of a second: each question runs script in the page, between its frames."""
    start = game_frames(driver)
    return wait_for(driver, f'return skerrowGame._skerrow_frames_run() >= {start + n}', seconds)


def hold(driver, keys, frames, after=4):
    """Holds the keys (selenium's names) together for frames game frames, lets
    go, and waits after frames more. False when the game stopped running."""
    chain = ActionChains(driver)
    for k in keys:
        chain.key_down(k)
    chain.perform()
    ran = wait_frames(driver, frames)
    chain = ActionChains(driver)
    for k in keys:
        chain.key_up(k)
    chain.perform()
    return wait_frames(driver, after) and ran


def at_main_menu(driver):
    """Whether the game got past its intro (126 frames) to the main menu; the
    canvas then takes the keys."""
    if not wait_for(driver, 'return !!window.skerrowGame && !!skerrowGame._skerrow_frames_run && '
                            'skerrowGame._skerrow_frames_run() >= 200'):
        return False
    driver.find_element('id', 'screen').click()
    return True
