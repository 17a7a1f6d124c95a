// Script-error capture put into the app's pages (built into the program as
// Base64 text). It catches the page's errors and hands them to the native
// `exceptionReporter` (or, without one, to an `exceptionUploader` as JSON
// text). Installed once per page as window.Ruzar; at most ten reports per page
// until window.Ruzar.refresh().
//
// Written for old engines too: no strict mode (the fallback stack walks
// the callers), no syntax past ES5.
(function (window) {
  if (!window || typeof window.Ruzar !== 'undefined') {
    return;
  }

  var BUDGET = 10;
  var MAX_WALKED_FRAMES = 10;
  var WRAPPER_KEY = '__ruzar_wrapper__';
  var WRAPPED_KEY = '__ruzar_wrapped__';
  var INTERFACES = [
    'EventTarget', 'Window', 'Node', 'ApplicationCache', 'AudioTrackList', 'ChannelMergerNode',
    'CryptoOperation', 'EventSource', 'FileReader', 'HTMLUnknownElement', 'IDBDatabase', 'IDBRequest',
    'IDBTransaction', 'KeyOperation', 'MediaController', 'MessagePort', 'ModalWindow', 'Notification',
    'SVGElementInstance', 'Screen', 'TextTrack', 'TextTrackCue', 'TextTrackList', 'WebSocket',
    'WebSocketWorker', 'Worker', 'XMLHttpRequest', 'XMLHttpRequestEventTarget', 'XMLHttpRequestUpload'
  ];

  var previousRuzar = window.Ruzar;
  var budget = BUDGET;
  var lastKey = null;
  // Page error events still to skip: each rethrow of a guarded callback
  // raises it, the next timer turn lowers it again.
  var rethrowing = 0;
  var plainSetTimeout = window.setTimeout;
  var hasOwn = Object.prototype.hasOwnProperty;
  var slice = Array.prototype.slice;

  function isFunction(value) {
    return typeof value === 'function';
  }

  function defined(value) {
    return typeof value !== 'undefined' && value !== null;
  }

  // ---- Stacks -------------------------------------------------------------

  function stackOf(error) {
    if (!error || (typeof error !== 'object' && !isFunction(error))) {
      return undefined;
    }
    var stack = error.stacktrace || error.stack || error.backtrace;
    return defined(stack) ? String(stack) : undefined;
  }

  // The stack of here; its own frame is dropped by the native side by name.
  function generateStacktrace() {
    var stack;
    try {
      throw new Error('generateStacktrace');
    } catch (e) {
      stack = stackOf(e);
    }
    if (stack) {
      return stack;
    }
    var lines = [];
    var fn;
    try {
      fn = arguments.callee.caller;
    } catch (e2) {
      fn = null;
    }
    while (fn && lines.length < MAX_WALKED_FRAMES) {
      var match = /function\s*([\w$]+)?\s*\(/.exec(String(fn));
      lines.push(match && match[1] ? match[1] : '[anonymous]');
      try {
        fn = fn.caller;
      } catch (e3) {
        fn = null;
      }
    }
    return lines.join('\n');
  }

  // ---- The page ----------------------------------------------------------

  function pageFacts() {
    var href = '';
    try {
      href = String(window.location.href || window.location || '');
    } catch (e) {
      href = '';
    }
    var parts = /^([a-zA-Z][a-zA-Z0-9+.\-]*:)(?:\/\/([^\/?#]*))?([^?#]*)/.exec(href) || [];
    var protocol = parts[1] || '';
    var host = parts[2] || '';
    var navigator = window.navigator || {};
    return {
      projectRoot: protocol + '//' + host,
      context: parts[3] || '',
      url: href,
      userAgent: navigator.userAgent,
      language: navigator.language || navigator.userLanguage
    };
  }

  // ---- Reporting -----------------------------------------------------------

  function deliver(payload) {
    try {
      var reporter = window.exceptionReporter;
      if (reporter && isFunction(reporter.reportJSException)) {
        reporter.reportJSException(payload);
        return;
      }
      var uploader = window.exceptionUploader;
      if (uploader && isFunction(uploader.reportJSException)) {
        uploader.reportJSException(JSON.stringify(payload));
      }
    } catch (e) {
      // A broken reporter must not break the page's own error handling.
    }
  }

  function send(error) {
    if (error.lineNumber === 0 && /^Script error\.?$/.test(String(error.message))) {
      if (window.console && isFunction(window.console.log)) {
        window.console.log('[Ruzar] Ignoring cross-domain script error.');
      }
      return;
    }
    if (budget <= 0) {
      return;
    }
    budget -= 1;
    var key = [error.name, error.message, error.stacktrace].join('|');
    if (key === lastKey) {
      return;
    }
    lastKey = key;
    var payload = pageFacts();
    payload.name = error.name;
    payload.message = error.message;
    payload.stacktrace = error.stacktrace;
    payload.file = error.file;
    payload.lineNumber = error.lineNumber;
    payload.columnNumber = error.columnNumber;
    deliver(payload);
  }

  function reportException(error, name) {
    var info = {};
    if (error && (typeof error === 'object' || isFunction(error))) {
      info.name = name || error.name;
      info.message = defined(error.message) ? error.message : error.description;
      info.file = error.fileName || error.sourceURL;
      info.lineNumber = defined(error.lineNumber) ? error.lineNumber : error.line;
      var column = defined(error.columnNumber) ? error.columnNumber : error.column;
      info.columnNumber = defined(column) ? column + 1 : undefined;
      info.stacktrace = stackOf(error);
    } else {
      // A thrown primitive: its text is all there is.
      info.name = name;
      info.message = defined(error) ? String(error) : undefined;
    }
    if (!defined(info.stacktrace)) {
      info.stacktrace = generateStacktrace();
    }
    send(info);
  }

  var Ruzar = {
    noConflict: function () {
      window.Ruzar = previousRuzar;
      return Ruzar;
    },
    refresh: function () {
      budget = BUDGET;
    },
    reportException: reportException
  };

  // ---- window.onerror ------------------------------------------------------

  var previousOnError = window.onerror;
  window.onerror = function (message, file, line, column, error) {
    if (rethrowing <= 0) {
      if (!defined(column) && window.event) {
        column = window.event.errorCharacter;
      }
      var stack = stackOf(error);
      send({
        name: error && error.name,
        message: message,
        file: file,
        lineNumber: line,
        columnNumber: column,
        stacktrace: defined(stack) ? stack : generateStacktrace()
      });
    }
    if (isFunction(previousOnError)) {
      return previousOnError.apply(this, [message, file, line, column, error]);
    }
    return false;
  };

  // ---- Wrapped callbacks -----------------------------------------------------

  // Error events carry no column here: a guard around callbacks catches what
  // they throw with its stack, before the engine turns it into a bare event.
  var guarded = false;
  try {
    if (window.atob) {
      if (!window.ErrorEvent) {
        guarded = true;
      } else {
        var probe = null;
        try {
          probe = new window.ErrorEvent('test');
        } catch (e) {
          probe = null;
        }
        guarded = !probe || probe.colno !== 0;
      }
    }
  } catch (e4) {
    guarded = false;
  }

  function remember(target, key, value) {
    try {
      if (Object.defineProperty) {
        Object.defineProperty(target, key, { value: value, configurable: true, writable: true });
      } else {
        target[key] = value;
      }
    } catch (e) {
      // A frozen function keeps no wrapper: it is wrapped again next time.
    }
  }

  function wrap(fn) {
    if (!isFunction(fn)) {
      return fn;
    }
    if (fn[WRAPPED_KEY]) {
      return fn;
    }
    if (hasOwn.call(fn, WRAPPER_KEY)) {
      return fn[WRAPPER_KEY];
    }
    var wrapper = function () {
      if (!guarded) {
        return fn.apply(this, arguments);
      }
      try {
        return fn.apply(this, arguments);
      } catch (e) {
        reportException(e);
        rethrowing += 1;
        if (isFunction(plainSetTimeout)) {
          plainSetTimeout(function () {
            rethrowing -= 1;
          }, 0);
        }
        throw e;
      }
    };
    remember(wrapper, WRAPPED_KEY, fn);
    remember(fn, WRAPPER_KEY, wrapper);
    return wrapper;
  }

  function wrapTimer(name) {
    var original = window[name];
    if (!isFunction(original)) {
      return;
    }
    window[name] = function (callback) {
      var args = slice.call(arguments);
      args[0] = wrap(callback);
      return original.apply(window, args);
    };
  }

  function wrapListeners(proto) {
    var add = proto.addEventListener;
    var remove = proto.removeEventListener;
    proto.addEventListener = function (type, listener) {
      var args = slice.call(arguments);
      try {
        if (listener && isFunction(listener.handleEvent)) {
          listener.handleEvent = wrap(listener.handleEvent);
        }
      } catch (e) {
        // An object that refuses the wrapped handleEvent keeps its own.
      }
      args[1] = wrap(listener);
      return add.apply(this, args);
    };
    if (isFunction(remove)) {
      proto.removeEventListener = function (type, listener) {
        var args = slice.call(arguments);
        if (listener && hasOwn.call(listener, WRAPPER_KEY)) {
          var wrapped = slice.call(arguments);
          wrapped[1] = listener[WRAPPER_KEY];
          try {
            remove.apply(this, wrapped);
          } catch (e) {
            // The plain function is still removed below.
          }
        }
        return remove.apply(this, args);
      };
    }
  }

  wrapTimer('setTimeout');
  wrapTimer('setInterval');
  wrapTimer('requestAnimationFrame');
  wrapTimer('setImmediate');
  for (var i = 0; i < INTERFACES.length; i += 1) {
    var type = window[INTERFACES[i]];
    var proto = type && type.prototype;
    if (proto && hasOwn.call(proto, 'addEventListener') && isFunction(proto.addEventListener)) {
      wrapListeners(proto);
    }
  }

  window.Ruzar = Ruzar;
  if (typeof define === 'function' && define.amd) {
    define('Ruzar', [], function () {
      return Ruzar;
    });
  } else if (typeof module === 'object' && module && module.exports) {
    module.exports = Ruzar;
  }
})(this);
