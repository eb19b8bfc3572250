// A small stand-in for the script host of replay scripts: the host globals, and modules whose server echoes every
// call ("echo"), echoes a changed value ("changed"), answers every call twice ("twice"), or whose answers all count
// as expected ("ignore"); "karma" echoes too, as the browser test host runs the script. A command step answers its parameters when it has any, and the end terminates the request.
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

function answer(callback, parameters) {
  setImmediate(() => callback(answerOf(parameters)));
  if (mode === 'twice') setImmediate(() => callback(answerOf(parameters)));
}

function request(options) {
  console.log('COMMAND ' + JSON.stringify(options.command));
  const step = (parameters) => {
    if (Object.keys(parameters.values).length !== 0) answer(options.onAnswer, parameters);
  };
  const end = (parameters) => {
    step(parameters);
    setImmediate(() => options.onTerminate());
  };
  return {
    begin: step,
    send: step,
    end: end,
  };
}

const node = {
  select: () => ({ getStatus: () => 1, onStatusChange: () => {} }),
  call: (call) => {
    console.log('CALLED ' + JSON.stringify(call.name));
    answer(call.onSuccess, call.parameters);
  },
  createIterativeRequest: request,
  createRequest: (options) => {
    const steps = request(options);
    return { send: (begin, send, end) => { steps.begin(begin); steps.send(send); steps.end(end); } };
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
// The browser test host: the script defines its module, whose suite holds one test and an afterEach that ends it.
const tests = [];
const afterEach = [];
if (mode === 'karma') {
  globalThis.window = { __karma__: { config: { args: ['', '5000'] } } };
  globalThis.define = (name, dependencies, factory) => {
    console.log('DEFINED ' + name);
    factory(...dependencies.map((dependency) => modules[dependency]));
  };
  globalThis.describe = (name, body) => { console.log('SUITE ' + name); body(); };
  globalThis.it = (name, body) => tests.push(body);
  globalThis.afterEach = (body) => afterEach.push(body);
  globalThis.jasmine = {};
  globalThis.expect = (value) => ({ toBe: (wanted) => { if (value !== wanted) console.log('FAILED ' + value); } });
}
vm.runInThisContext(fs.readFileSync(script, 'utf8'), { filename: script });
tests.forEach((test) => test());
afterEach.forEach((body) => body(() => console.log('TEST DONE')));
setImmediate(() => { if (globalThis.injected) console.log('INJECTED'); });
