"""The play page with a player's devices, in headless chromium with touch
emulated: displays of 60, 120 and 144 Hz (the page's animation frames and
clock driven by the test) each give 40 game frames a second, never more than
one a display frame; the sound plays through an AudioWorklet once a touch
starts it; a game pad that connects is found and used, the touch buttons step
aside while it is used and come back at the next touch; settings the game
cannot use put its notice on the canvas, and the game's frames wait under it
for two seconds of the page's clock rather than the page waiting in a task.

Usage: play_devices.py WEB_DIR SHOTS_DIR
"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve  # noqa: E402
from browser_pixels import browser, canvas_rgb, page_errors  # noqa: E402
from game_keys import wait_for  # noqa: E402

# Put in each page before its scripts: the display's frames and the clock
# move only when the test says, by one period of the display a frame.
DRIVEN_CLOCK = '''
(() => {
  let now = performance.now(), waiting = [], ahead = 0;
  const realNow = performance.now.bind(performance);
  window.skerrowDisplay = { driven: false, period: 1000 / 60 };
  // Let go, the clock goes on from where the test left it, never back.
  performance.now = () => (window.skerrowDisplay.driven ? now : (now = realNow() + ahead));
  const realFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (f) => {
    if (!window.skerrowDisplay.driven) return realFrame(f);
    waiting.push(f);
    return waiting.length;
  };
  // Runs n display frames; returns the game frames each ran.
  window.skerrowDisplay.run = (n) => {
    const ran = [];
    for (let i = 0; i < n; i++) {
      now += window.skerrowDisplay.period;
      const due = waiting;
      waiting = [];
      const before = window.skerrowGame._skerrow_frames_run();
      for (const f of due) f(now);
      ran.push(window.skerrowGame._skerrow_frames_run() - before);
    }
    return ran;
  };
  // The frames asked of the browser before come back as driven ones.
  window.skerrowDisplay.drive = (hz) => {
    window.skerrowDisplay.period = 1000 / hz;
    window.skerrowDisplay.driven = true;
  };
  window.skerrowDisplay.release = () => {
    ahead = now - realNow();
    window.skerrowDisplay.driven = false;
    const due = waiting;
    waiting = [];
    for (const f of due) realFrame(f);
  };
})();
'''

FAKE_PAD = '''
window.skerrowPad = { id: 'Test pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard',
  axes: [0, 0, 0, 0], buttons: Array.from({ length: 17 }, () => ({ pressed: false, value: 0 })) };
navigator.getGamepads = () => [window.skerrowPad];
const e = new Event('gamepadconnected');
e.gamepad = window.skerrowPad;
window.dispatchEvent(e);
'''


def notice_held(driver, failures, shots):
    """Settings no game writes: the notice stands alone on the canvas and no
    game frame runs until two seconds of the page's clock have passed. A page
    that waited inside a task would never see its clock move here."""
    driver.execute_async_script('''
        const done = arguments[0];
        skerrowGame.FS.writeFile('/save/Skerrow.cfg', new Uint8Array(100).fill(255));
        skerrowGame.FS.syncfs(false, (err) => done(String(err)));''')
    # The reloaded page's clock and display frames stand still from its start.
    driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': 'window.skerrowDisplay.drive(60);'})
    driver.refresh()
    if not wait_for(driver, 'return !!window.skerrowGame && !!skerrowGame._skerrow_frames_run', 60):
        failures.append('the game does not load with damaged settings')
        return
    shown = False
    for _ in range(200):
        driver.execute_script('skerrowDisplay.run(1)')
        pixels = canvas_rgb(driver)
        if any(pixels[i:i + 3] == b'\xff\xff\xff' for i in range(0, 320 * 3 * 16, 3)):
            shown = True
            break
        time.sleep(0.05)
    driver.save_screenshot(os.path.join(shots, 'settings-notice.png'))
    if not shown:
        failures.append('no notice of the damaged settings on the canvas')
        return
    if any(pixels[320 * 3 * 20:]):
        failures.append('the notice is not alone on the canvas')
    ran = driver.execute_script('return skerrowGame._skerrow_frames_run() + '
                                'skerrowDisplay.run(60).reduce((a, b) => a + b)')
    if ran:
        failures.append(f'{ran} game frames ran in the first second of the notice')
    # Its second second, then 1.5 s of play: 60 frames.
    ran = driver.execute_script('return skerrowDisplay.run(150).reduce((a, b) => a + b)')
    if not 56 <= ran <= 62:
        failures.append(f'{ran} game frames in the 2.5 s after the notice\'s first second, not 60')


def main():
    web, shots = sys.argv[1:3]
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    server = serve.start(web)
    base = f'http://127.0.0.1:{server.server_port}'
    failures = []
    driver = browser()
    try:
        driver.execute_cdp_cmd('Emulation.setTouchEmulationEnabled', {'enabled': True, 'maxTouchPoints': 5})
        driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': DRIVEN_CLOCK})
        driver.get(base + '/index.html')
        if not wait_for(driver, 'return !!window.skerrowGame && !!skerrowGame._skerrow_frames_run && '
                                'skerrowGame._skerrow_frames_run() > 10', 60):
            failures.append('the game does not start')
            raise SystemExit
        if driver.execute_script('return document.getElementById("touch").hidden'):
            failures.append('a touch screen shows no touch buttons')

        # Displays of each rate: five seconds of display frames, 200 game
        # frames (one either way where a frame falls on the seam of the count).
        driver.execute_script('skerrowDisplay.drive(60)')
        time.sleep(0.5)  # the display frames asked for before come to the driven display
        for hz in (60, 120, 144, 75):
            ran = driver.execute_script(f'skerrowDisplay.drive({hz}); skerrowDisplay.run({hz}); '
                                        f'return skerrowDisplay.run({5 * hz});')
            if abs(sum(ran) - 200) > 1 or max(ran) > 1:
                failures.append(f'{hz} Hz: {sum(ran)} game frames in 5 s, up to {max(ran)} a display frame')
            else:
                print(f'{hz} Hz: {sum(ran)} game frames in 5 s, one or none each display frame')
        driver.execute_script('skerrowDisplay.release()')

        # A touch starts the sound, which plays through the AudioWorklet.
        driver.execute_cdp_cmd('Input.dispatchTouchEvent', {'type': 'touchStart', 'touchPoints': [{'x': 5, 'y': 5}]})
        driver.execute_cdp_cmd('Input.dispatchTouchEvent', {'type': 'touchEnd', 'touchPoints': []})
        if not wait_for(driver, 'const s = skerrowSound(); return s && s.state === "running" && s.worklet && '
                                's.pulled > 4410', 20):
            failures.append(f'no sound through the AudioWorklet after a touch: '
                            f'{driver.execute_script("return skerrowSound()")}')

        # A pad connects: found, and its use sets the touch buttons aside.
        driver.execute_script(FAKE_PAD)
        status = driver.find_element('id', 'status').text
        if 'Test pad' not in status:
            failures.append(f'a pad that connects is not announced: {status!r}')
        frames = driver.execute_script('return skerrowGame._skerrow_frames_run()')
        driver.execute_script('skerrowPad.buttons[0].pressed = true')
        if not wait_for(driver, 'return document.getElementById("touch").hidden', 5):
            failures.append('the touch buttons stay while a pad is used')
        driver.execute_script('skerrowPad.buttons[0].pressed = false')
        driver.save_screenshot(os.path.join(shots, 'pad-in-use.png'))
        if driver.execute_script('return skerrowGame._skerrow_frames_run()') <= frames:
            failures.append('the game stopped running while the pad was used')
        driver.execute_cdp_cmd('Input.dispatchTouchEvent', {'type': 'touchStart', 'touchPoints': [{'x': 5, 'y': 5}]})
        driver.execute_cdp_cmd('Input.dispatchTouchEvent', {'type': 'touchEnd', 'touchPoints': []})
        if not wait_for(driver, 'return !document.getElementById("touch").hidden', 5):
            failures.append('the touch buttons do not come back at a touch')
        driver.save_screenshot(os.path.join(shots, 'touch-again.png'))
        failures.extend(page_errors(driver))
        notice_held(driver, failures, shots)
    except SystemExit:
        pass
    finally:
        driver.quit()
        server.shutdown()
    for f in failures:
        print('FAIL: ' + f)
    if failures:
        sys.exit(1)
    print('displays of any rate give 40 frames a second; sound by AudioWorklet; pads and touch take turns; '
          'a notice holds the frames, not the page')


if __name__ == '__main__':
    main()
