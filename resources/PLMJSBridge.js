// The bridge every script engine evaluates first: it defines $$PLMBase, which the
// machine calls, and the script API user scripts see. Everything reaches native code
// through $$PLMNative: schemeRequest() for the engine's bridge (answered at once) and
// postMessage() for fetches and timers (answered later through $$PLMBase).
(function (global) {
  'use strict';
  const native = global.$$PLMNative;
  const base = {PLMJSEngineIdentifier: ''};
  global.$$PLMBase = base;
  const BLOCK = 32768;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  function base64OfBytes(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i += BLOCK) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + BLOCK));
    }
    return btoa(binary);
  }
  const base64OfText = (text) => base64OfBytes(encoder.encode(String(text)));
  const textOfBase64 = (text) => decoder.decode(native.bytes(text));

  function bridge(type, headers, body) {
    const all = {'x-bridge-type': String(type), 'x-bridge-identifier': base.PLMJSEngineIdentifier};
    Object.assign(all, headers || {});
    return native.schemeRequest(all, body === undefined ? null : body);
  }

  function bytesOf(value) {
    if (value instanceof Uint8Array) return value;
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return encoder.encode(String(value));
  }

  function concat(parts) {
    let total = 0;
    for (const p of parts) total += p.length;
    const out = new Uint8Array(total);
    let at = 0;
    for (const p of parts) { out.set(p, at); at += p.length; }
    return out;
  }

  // A read loop: from index 0 until the answer's index is -1; null when refused.
  function readBlocks(type, headers, indexHeader) {
    const parts = [];
    let index = '0';
    for (let round = 0; round < 1 << 20; round++) {
      const h = Object.assign({}, headers);
      h[indexHeader] = index;
      const answer = bridge(type, h);
      if (answer.status !== 200) return parts.length ? concat(parts) : null;
      if (answer.body) parts.push(native.bytes(answer.body));
      const next = answer.headers[indexHeader];
      if (next === undefined || next === '-1') break;
      index = next;
    }
    return concat(parts);
  }
  const readParked = (key) =>
    readBlocks(15, {'x-bridge-storage-file-path': key}, 'x-bridge-storage-file-read-index');

  function pushBlocks(type, headers, bytes) {
    for (let i = 0; i < bytes.length; i += BLOCK) bridge(type, headers, bytes.subarray(i, i + BLOCK));
  }

  // ---- what the machine calls

  base.PLMLoadScript = function (key) {
    const bytes = readParked(key);
    global.$environment.script = bytes ? decoder.decode(bytes) : '';
  };

  function pushMessage(name, encoded) {
    global[name] = JSON.parse(textOfBase64(encoded));
  }
  function pushBody(name, key) {
    const message = global[name];
    const bytes = readParked(key) || new Uint8Array(0);
    message.bodyBytes = bytes;
    message.body = native.decodeText(bytes, message.charset || 'utf-8');
  }
  base.PLMFunctionPushRequest = (encoded) => pushMessage('$request', encoded);
  base.PLMFunctionPushResponse = (encoded) => pushMessage('$response', encoded);
  base.PLMPushRequestBody = (key) => pushBody('$request', key);
  base.PLMPushResponseBody = (key) => pushBody('$response', key);

  const timers = {};
  let nextTimer = 0;
  base.PLMActivateTimeoutFunction = function (identifier) {
    const timer = timers[identifier];
    delete timers[identifier];
    if (timer) timer.fn.apply(null, timer.args);
  };

  const promises = {};
  let nextPromise = 0;
  base.PLMFunctionPushNetworkResponse = function (identifier, type, text) {
    const pending = promises[identifier];
    if (pending) pending.parts[type] = text;
  };
  base.PLMResolveNetworkPromise = function (identifier, error) {
    const pending = promises[identifier];
    delete promises[identifier];
    if (!pending) return;
    if (error) return pending.reject(error);
    const parts = pending.parts;
    const charset = parts[3] || 'utf-8';
    const response = {statusCode: Number(parts[0]), headers: parts[1] ? JSON.parse(textOfBase64(parts[1])) : {}};
    const bytes = parts[2] ? readParked(parts[2]) : null;
    response.bodyBytes = bytes || new Uint8Array(0);
    response.body = bytes ? native.decodeText(bytes, charset) : '';
    pending.resolve(response);
  };

  // ---- the script API

  global.$done = function (value) {
    if (value === undefined) return void bridge(0);
    if (value !== null && typeof value === 'object' && !Array.isArray(value) &&
        (value.body instanceof Uint8Array || value.body instanceof ArrayBuffer)) {
      const copy = Object.assign({}, value);
      const bytes = bytesOf(copy.body);
      delete copy.body;
      pushBlocks(1, {}, bytes);
      return void bridge(0, {'x-bridge-body-property': 'body'}, JSON.stringify(copy));
    }
    bridge(0, {}, JSON.stringify(value));
  };
  global.$exception = (message) => void bridge(9, {}, String(message));
  global.console = {log: (value) => void bridge(7, {}, String(value))};
  global.$notify = function (title, subtitle, body, options) {
    const notification = {};
    if (title !== undefined) notification.title = title;
    if (subtitle !== undefined) notification.subtitle = subtitle;
    if (body !== undefined) notification.body = body;
    if (options !== undefined) notification.options = options;
    bridge(8, {}, JSON.stringify(notification));
  };
  global.setTimeout = function (fn, delay, ...args) {
    if (typeof fn !== 'function') return 0;
    const identifier = String(++nextTimer);
    timers[identifier] = {fn, args};
    native.postMessage('PLMJSVirtualMachineJSSetTimeoutCallback',
                       {functionIdentifier: identifier, delay: delay, identifier: base.PLMJSEngineIdentifier});
    return Number(identifier);
  };
  global.clearTimeout = (identifier) => void delete timers[String(identifier)];

  global.$task = {
    fetch(request) {
      return new Promise((resolve, reject) => {
        const identifier = 'p' + (++nextPromise);
        promises[identifier] = {resolve, reject, parts: {}};
        let message = request;
        if (request !== null && typeof request === 'object') {
          if (request.body !== undefined && request.body !== null) {
            pushBlocks(16, {'x-bridge-promise-identifier': identifier}, bytesOf(request.body));
          }
          message = {url: request.url, method: request.method, headers: request.headers, opts: request.opts};
        }
        native.postMessage('PLMJSVirtualMachineJSFetchCallback',
                           {promiseIdentifier: identifier, identifier: base.PLMJSEngineIdentifier, request: message});
      });
    },
  };

  // The engine's configuration API: $configuration.sendMessage({action, content})
  // resolves with {ret} (the result), {ret, error} (a result and a warning) or {error}.
  // Outside the engine nothing answers.
  const calls = {};
  let nextCall = 0;
  base.PLMResolveConfigurationAPIPromise = function (identifier, reply) {
    const resolve = calls[identifier];
    delete calls[identifier];
    if (!resolve) return;
    const answer = {};
    if (reply.ret !== undefined) answer.ret = JSON.parse(textOfBase64(reply.ret));
    if (reply.error !== undefined) answer.error = textOfBase64(reply.error);
    resolve(answer);
  };
  global.$configuration = {
    sendMessage(message) {
      return new Promise((resolve) => {
        const identifier = 'c' + (++nextCall);
        calls[identifier] = resolve;
        native.postMessage('PLMJSVirtualMachineJSConfigurationAPICallback',
                           {promiseIdentifier: identifier, identifier: base.PLMJSEngineIdentifier, params: message});
      });
    },
  };

  // Persistent values, filed under the MD5 of their key as the file store files them.
  const MAXIMUM_VALUE = 524288;
  function item(key) {
    return {'x-bridge-item-name': base64OfText(native.md5(key)), 'x-bridge-item-property': base64OfText(key)};
  }
  global.$prefs = {
    valueForKey(key) {
      if (typeof key !== 'string' || key === '') return undefined;
      const bytes = readBlocks(6, item(key), 'x-bridge-item-read-index');
      return bytes ? decoder.decode(bytes) : undefined;
    },
    setValueForKey(value, key) {
      if (typeof value !== 'string' || typeof key !== 'string' || key === '') return false;
      if (value.length > MAXIMUM_VALUE) return false;
      const bytes = encoder.encode(value);
      if (bytes.length > MAXIMUM_VALUE) return false;
      const headers = item(key);
      pushBlocks(3, headers, bytes);
      return bridge(2, headers).status === 200;
    },
    removeValueForKey(key) {
      if (typeof key !== 'string' || key === '') return false;
      return bridge(4, item(key)).status === 200;
    },
    removeAllValues() {
      return bridge(5).status === 200;
    },
  };

  // Files in the sync folder's Data, by relative path.
  global.$iCloud = {
    writeFile(data, path) {
      const headers = {'x-bridge-item-name': base64OfText(path)};
      const bytes = bytesOf(data);
      if (bytes.length === 0) bridge(12, headers, new Uint8Array(0));
      pushBlocks(12, headers, bytes);
      return bridge(11, headers).status === 200;
    },
    readFile(path) {
      const bytes = readBlocks(14, {'x-bridge-item-name': base64OfText(path)}, 'x-bridge-item-read-index');
      return bytes ? decoder.decode(bytes) : undefined;
    },
    removeFile(path) {
      return bridge(13, {'x-bridge-item-name': base64OfText(path)}).status === 200;
    },
  };
})(this);
