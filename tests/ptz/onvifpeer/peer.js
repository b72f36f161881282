// Connects an independent ONVIF client to the tests' fake device, reads its profiles
// and presets and moves it, then prints what it saw as one JSON line.
const { Cam } = require('onvif');

const [host, port, user, password] = process.argv.slice(2);
const out = { steps: [] };
const done = (code) => { console.log(JSON.stringify(out)); process.exit(code); };
setTimeout(() => { out.error = 'timeout'; done(1); }, 20000);

new Cam({ hostname: host, port: Number(port), username: user, password: password, timeout: 5000,
          preserveAddress: true }, function (err) {
  if (err) { out.error = 'connect: ' + err.message; return done(1); }
  const cam = this;
  out.profiles = (cam.profiles || []).map((p) => p.$.token);
  out.steps.push('connect');
  cam.getPresets({}, (e1, presets) => {
    if (e1) { out.error = 'getPresets: ' + e1.message; return done(1); }
    out.presets = presets;
    out.steps.push('getPresets');
    cam.continuousMove({ x: 0.1, y: -0.1, zoom: 0 }, (e2) => {
      if (e2) { out.error = 'continuousMove: ' + e2.message; return done(1); }
      out.steps.push('continuousMove');
      cam.absoluteMove({ x: 0.5, y: 0.25, zoom: 0.125 }, (e3) => {
        if (e3) { out.error = 'absoluteMove: ' + e3.message; return done(1); }
        out.steps.push('absoluteMove');
        cam.stop({}, (e4) => {
          if (e4) { out.error = 'stop: ' + e4.message; return done(1); }
          out.steps.push('stop');
          done(0);
        });
      });
    });
  });
});
