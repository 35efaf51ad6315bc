// The game's sound in the audio thread: an AudioWorklet that plays the
// samples the page posts to it, so a busy page never starves the sound card
// while it has some queued. It tells the page how many frames it played.
'use strict';

class SkerrowSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];  // Float32Array planes per block: [[left, right], ...]
    this.at = 0;  // frames of the first block already played
    this.played = 0;
    this.port.onmessage = (e) => this.queue.push(e.data);
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const frames = out[0].length;
    let done = 0;
    while (done < frames && this.queue.length) {
      const block = this.queue[0];
      const n = Math.min(frames - done, block[0].length - this.at);
      for (let c = 0; c < out.length; c++) out[c].set(block[c].subarray(this.at, this.at + n), done);
      done += n;
      this.at += n;
      if (this.at === block[0].length) { this.queue.shift(); this.at = 0; }
    }
    // What is missing stays silent (outputs start zeroed).
    this.played += done;
    if (done) this.port.postMessage(this.played);
    return true;
  }
}

registerProcessor('skerrow-sound', SkerrowSound);
