// A scripted native side for browser tests, installed before the page's scripts as the shell's
// document-start script would be: commands answer from window.__script (a value, a refusal or a
// held answer the test releases), every call is recorded, and window.__emit delivers events.
export function installScriptedBridge(initialScript) {
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;
  window.__calls = [];
  window.__held = new Map();
  window.__violations = [];
  window.__script = initialScript;
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__violations.push(`${event.effectiveDirective} ${event.blockedURI}`);
  });
  window.__emit = (event, payload) => {
    for (const [id, listener] of listeners) {
      if (listener.event === event) callbacks.get(listener.handler)?.({ event, id, payload });
    }
  };
  window.__release = (command, outcome) => {
    const held = window.__held.get(command) ?? [];
    const next = held.shift();
    if (!next) throw new Error(`nothing held for ${command}`);
    if (outcome.reject !== undefined) next.reject(outcome.reject);
    else next.resolve(outcome.value ?? null);
  };
  window.__PARLUNE_BRIDGE__ = {
    invoke(command, args = {}) {
      window.__calls.push({ command, args });
      if (command === 'plugin:event|listen') {
        const id = nextId++;
        listeners.set(id, { event: args.event, handler: args.handler });
        return Promise.resolve(id);
      }
      if (command === 'plugin:event|unlisten') {
        listeners.delete(args.eventId);
        return Promise.resolve(null);
      }
      const answer = window.__script[command];
      if (answer === undefined) return Promise.reject(`unscripted command ${command}`);
      if (answer === 'hold') {
        return new Promise((resolve, reject) => {
          const held = window.__held.get(command) ?? [];
          held.push({ resolve, reject });
          window.__held.set(command, held);
        });
      }
      if (answer && typeof answer === 'object' && 'reject' in answer) return Promise.reject(answer.reject);
      if (answer && typeof answer === 'object' && 'byChannel' in answer) {
        const outcome = answer.byChannel[args.request?.channel ?? args.channel];
        return outcome && 'reject' in outcome
          ? Promise.reject(outcome.reject)
          : Promise.resolve(outcome?.value ?? null);
      }
      return Promise.resolve(structuredClone(answer));
    },
    registerCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
}
