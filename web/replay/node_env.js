// The replay tool under node sees node's environment (HOME, XDG_DATA_HOME...)
// as the desktop tool sees its own, so it finds the same player's folder.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  Object.assign(ENV, process.env);
});
