// A small stand-in for the script host of replay scripts: the host globals, and modules whose server echoes every
// call ("echo"), echoes a changed value ("changed"), or whose answers all count as expected ("ignore").
'use strict';
const fs = require('fs');
const vm = require('vm');

const script = process.argv[2];
const mode = process.argv[3];

function Parameters() {
  const target = { values: {}, type: 'Parameters' };
  target.declareAsObject = (type) => { target.type = type; };
  target.isEqualTo = (other) => JSON.stringify(target.values) === JSON.stringify(other.values);
  target.toJSON = () => JSON.stringify(target.values);
  const plain = (value) => Array.isArray(value) ? value.map(plain) : (value && value.values ? value.values : value);
  return new Proxy(target, {
    get(t, name) {
      if (name in t) return t[name];
      if (typeof name === 'string' && name.startsWith('write')) {
        return (key, a, b) => { t.values[key] = b === undefined ? plain(a) : [a, plain(b)]; };
      }
      return undefined;
    },
  });
}

function answerOf(parameters) {
  const answer = Parameters();
  answer.values = JSON.parse(JSON.stringify(parameters.values));
  if (mode === 'changed' && 'i' in answer.values) answer.values.i += 1;
  return answer;
}

const node = {
  select: () => ({ getStatus: () => 1 }),
  call: (call) => {
    console.log('CALLED ' + JSON.stringify(call.name));
    setImmediate(() => call.onSuccess(answerOf(call.parameters)));
  },
};
const modules = {
  'ZT/Morvane/Morvane': { Parameters: Parameters, getPool: () => ({ createNode: () => node }) },
  'ZT/Halvex/Halvex': {
    Criterion: { timeout: () => ({}), identifier: () => ({ withTimeout: () => ({}) }) },
    Status: { pending: 0, connected: 1, disconnected: 2 },
  },
};

globalThis.require = (name) => modules[name];
globalThis.zemLog = (text) => console.log(text);
globalThis.zemError = (text) => console.log('ERROR ' + text);
globalThis.zemSemaphore = { signal: () => console.log('SIGNALLED') };
globalThis.zemEcmaWrapper = {
  ignoreAnswers: mode === 'ignore',
  setExpectationError: () => console.log('EXPECTATION ERROR'),
};
vm.runInThisContext(fs.readFileSync(script, 'utf8'), { filename: script });
setImmediate(() => { if (globalThis.injected) console.log('INJECTED'); });
