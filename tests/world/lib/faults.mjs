// What the world does to requests: per peer and path a queue of fault steps,
// used one per request (a step with `times` is used that many times, -1 for
// ever); once the queue is empty the peer answers normally. Every request is
// counted and the recent ones are kept for inspection.
//
// A step is one of
//   {status, body?, headers?}   answer with this status
//   {redirect, status?}         redirect (default 302) to this address
//   {drop: true}                close the connection without an answer
//   {truncate: N}               announce the whole body, send N bytes, close
//   {stall: N, stallMs?}        send the head and N bytes, then nothing
//   {trickle: N, everyMs}       send the answer N bytes at a time, everyMs apart
//   {stream: N, gzip?}          answer 200 with N zero bytes (-1: a body that
//                               never ends), as fast as the client reads; with
//                               gzip they go gzip-encoded (a bomb: about a
//                               thousandth of them on the wire), and only a plain
//                               finite body states its length; with zip: name
//                               (N finite) the zeros are the one stored entry
//                               `name` of a zip archive
//   {serve: true}               the normal answer
// and any step may carry delayMs, a wait before it acts.

const kStepKinds = ['status', 'redirect', 'drop', 'truncate', 'stall', 'trickle', 'stream', 'serve'];
const kKeptRequests = 500;

function checkStep(step, where) {
  if (typeof step !== 'object' || step === null) throw new Error(`${where}: a step is an object`);
  const kinds = kStepKinds.filter((k) => step[k] !== undefined);
  if (kinds.length > 1 && !(kinds.length === 2 && kinds.includes('redirect') && kinds.includes('status'))) {
    throw new Error(`${where}: one of ${kStepKinds.join(', ')} per step`);
  }
  if (kinds.length === 0 && step.delayMs === undefined) {
    throw new Error(`${where}: a step needs one of ${kStepKinds.join(', ')} or delayMs`);
  }
  if (step.times !== undefined && !(Number.isInteger(step.times) && (step.times > 0 || step.times === -1))) {
    throw new Error(`${where}: times is a positive count or -1`);
  }
  if (step.stream !== undefined && !(Number.isSafeInteger(step.stream) && step.stream >= -1)) {
    throw new Error(`${where}: stream is a byte count or -1`);
  }
  if (step.zip !== undefined && !(typeof step.zip === 'string' && step.stream >= 0)) {
    throw new Error(`${where}: zip names the entry of a finite stream`);
  }
  if (step.trickle !== undefined && !(step.trickle > 0 && step.everyMs > 0)) {
    throw new Error(`${where}: trickle needs a positive byte count and everyMs`);
  }
  return { ...step };
}

export class FaultBook {
  constructor() {
    this.plans = new Map(); // "peer path" -> [step]
    this.counts = new Map(); // peer -> Map(path -> n)
    this.recent = [];
    this.inFlight = new Map(); // peer -> {now, max}
  }

  // A request of `peer` has begun or ended its answer.
  enter(peer) {
    const entry = this.inFlight.get(peer) ?? { now: 0, max: 0 };
    entry.now += 1;
    entry.max = Math.max(entry.max, entry.now);
    this.inFlight.set(peer, entry);
  }

  leave(peer) {
    const entry = this.inFlight.get(peer);
    if (entry) entry.now -= 1;
  }

  inFlightObject() {
    return Object.fromEntries(this.inFlight);
  }

  // plans: { peer: { path: [step, ...] } }; replaces every plan.
  setPlans(plans) {
    const next = new Map();
    for (const [peer, paths] of Object.entries(plans ?? {})) {
      for (const [path, steps] of Object.entries(paths)) {
        if (!Array.isArray(steps)) throw new Error(`faults.${peer}.${path}: a list of steps`);
        next.set(`${peer} ${path}`, steps.map((s, i) => checkStep(s, `faults.${peer}.${path}[${i}]`)));
      }
    }
    this.plans = next;
  }

  reset() {
    this.plans = new Map();
    this.counts = new Map();
    this.recent = [];
    // Requests still being answered stay counted; the highest starts again.
    for (const entry of this.inFlight.values()) entry.max = entry.now;
  }

  // Counts the request and hands out its step (null: answer normally).
  take(peer, req, path) {
    const perPeer = this.counts.get(peer) ?? new Map();
    perPeer.set(path, (perPeer.get(path) ?? 0) + 1);
    this.counts.set(peer, perPeer);
    this.recent.push({
      peer, method: req.method, path, url: req.url, headers: req.headers,
      // The client's side of the connection: equal ports mean a reused connection.
      clientPort: req.socket.remotePort,
    });
    if (this.recent.length > kKeptRequests) this.recent.shift();

    const steps = this.plans.get(`${peer} ${path}`);
    if (!steps || steps.length === 0) return null;
    const step = steps[0];
    if (step.times === undefined || step.times === 1) steps.shift();
    else if (step.times > 1) step.times -= 1;
    return step;
  }

  countsObject() {
    const out = {};
    for (const [peer, paths] of this.counts) out[peer] = Object.fromEntries(paths);
    return out;
  }
}
