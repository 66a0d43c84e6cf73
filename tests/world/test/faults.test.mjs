import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FaultBook } from '../lib/faults.mjs';

const request = (url) => ({ method: 'GET', url, headers: {}, socket: { remotePort: 1 } });

test('steps are used one per request, in order, then requests are answered normally', () => {
  const book = new FaultBook();
  book.setPlans({ content: { '/m': [{ status: 503, times: 2 }, { drop: true }] } });
  const taken = [1, 2, 3, 4].map(() => book.take('content', request('/m'), '/m'));
  assert.deepEqual(taken.map((s) => s && (s.status ?? (s.drop ? 'drop' : '?'))), [503, 503, 'drop', null]);
  assert.deepEqual(book.countsObject(), { content: { '/m': 4 } });
});

test('a step with times -1 stays for ever and other paths are untouched', () => {
  const book = new FaultBook();
  book.setPlans({ content: { '/loop': [{ redirect: '/loop', times: -1 }] } });
  for (let i = 0; i < 20; i += 1) assert.equal(book.take('content', request('/loop'), '/loop').redirect, '/loop');
  assert.equal(book.take('content', request('/other'), '/other'), null);
});

test('malformed plans are refused with the place of the fault', () => {
  const book = new FaultBook();
  assert.throws(() => book.setPlans({ content: { '/m': [{ status: 500, drop: true }] } }), /faults\.content\.\/m\[0\]/);
  assert.throws(() => book.setPlans({ content: { '/m': [{}] } }), /needs one of/);
  assert.throws(() => book.setPlans({ content: { '/m': [{ status: 500, times: 0 }] } }), /times/);
  assert.throws(() => book.setPlans({ content: { '/m': { status: 500 } } }), /a list of steps/);
  assert.throws(() => book.setPlans({ content: { '/m': [{ trickle: 10 }] } }), /everyMs/);
  assert.throws(() => book.setPlans({ content: { '/m': [{ stream: -2 }] } }), /stream/);
});

test('a reset forgets counts and plans', () => {
  const book = new FaultBook();
  book.setPlans({ content: { '/m': [{ status: 500, times: -1 }] } });
  book.take('content', request('/m'), '/m');
  book.reset();
  assert.deepEqual(book.countsObject(), {});
  assert.equal(book.take('content', request('/m'), '/m'), null);
});
