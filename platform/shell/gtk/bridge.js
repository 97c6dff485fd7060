// The page's end of the bridge, run at document start in the top frame only. Commands go to the
// native side through one script message handler; replies and events come back, in the order the
// native side produced them, through one receive function. The shell calls this function with
// its options: { openLinksInBrowser: boolean }.
(options) => {
  'use strict';

  const handler = window.webkit.messageHandlers.parlune;
  const postMessage = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const EVENT_LISTEN = 'plugin:event|listen';
  const EVENT_UNLISTEN = 'plugin:event|unlisten';

  const pending = new Map();    // call id -> { resolve, reject, cmd, args }
  const callbacks = new Map();  // callback id -> function
  const listeners = new Map();  // listener id -> callback id
  let nextCall = 1;
  let nextCallback = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (typeof cmd !== 'string') {
        reject('The command name must be a string.');
        return;
      }
      const value = args === undefined ? {} : args;
      let text;
      try {
        text = stringify(value);
      } catch (error) {
        reject(String(error));
        return;
      }
      if (typeof text !== 'string') {
        reject('The command arguments must be JSON.');
        return;
      }
      const id = nextCall++;
      pending.set(id, { resolve, reject, cmd, args: value });
      try {
        postMessage(stringify({ id, cmd, args: text }));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  function registerCallback(fn) {
    if (typeof fn !== 'function') throw new TypeError('registerCallback expects a function');
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // A failing handler must not stop the messages behind it; its error is reported on its own.
  function rethrowLater(error) {
    setTimeout(() => {
      throw error;
    }, 0);
  }

  function settle(message) {
    const call = pending.get(message.id);
    if (call === undefined) return;
    pending.delete(message.id);
    if (!message.ok) {
      call.reject(message.payload);
      return;
    }
    // The listener is known before any event for it can arrive: events follow their reply.
    if (call.cmd === EVENT_LISTEN && typeof message.payload === 'number') {
      listeners.set(message.payload, call.args.handler);
    } else if (call.cmd === EVENT_UNLISTEN) {
      listeners.delete(call.args.eventId);
    }
    call.resolve(message.payload);
  }

  function deliver(message) {
    const callback = callbacks.get(listeners.get(message.id));
    if (callback === undefined) return;
    try {
      callback({ event: message.event, id: message.id, payload: message.payload });
    } catch (error) {
      rethrowLater(error);
    }
  }

  function receive(text) {
    let message;
    try {
      message = parse(text);
    } catch (error) {
      rethrowLater(error);
      return;
    }
    if (message.kind === 'reply') settle(message);
    else if (message.kind === 'event') deliver(message);
  }

  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, '__PARLUNE_BRIDGE__', {
    ...fixed,
    value: Object.freeze({ invoke, registerCallback, unregisterCallback }),
  });
  Object.defineProperty(window, '__PARLUNE_BRIDGE_RECEIVE__', { ...fixed, value: receive });

  // Links the page leaves to the browser (a primary-button click without Meta or Alt, on a link
  // to a new window or with Ctrl or Shift held) go to the opener component, which the page may
  // not call: the refusal surfaces as a rejection.
  if (options.openLinksInBrowser) {
    window.addEventListener('click', (event) => {
      if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
      const target = event.target instanceof Element ? event.target.closest('a[href]') : null;
      if (target === null) return;
      const url = new URL(target.href, document.baseURI);
      const external = ['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol);
      const newWindow = target.target === '_blank' || event.ctrlKey || event.shiftKey;
      if (!external || !newWindow) return;
      event.preventDefault();
      invoke('plugin:opener|open_url', { url: url.href });
    });
  }
}
