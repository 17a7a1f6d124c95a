// What every page shares: the server address, requests to the server, the
// reply envelope, and small helpers for forms and lists. Plain script: the
// pages run in a minimal headless browser whose taps and typing reach their
// buttons' onclick handlers and their fields as DOM events.

function serverBase() {
  if (typeof appServerBase === 'string' && appServerBase) return appServerBase;
  return brenoxaConfig.appServer;
}

function byId(id) { return document.getElementById(id); }

// Text for innerHTML: server and user values never become markup.
function esc(value) {
  return String(value === undefined || value === null ? '' : value)
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

function setText(id, text) {
  var e = byId(id);
  if (e) e.textContent = text === undefined || text === null ? '' : String(text);
}

function field(id) {
  var e = byId(id);
  return e ? String(e.value || '') : '';
}

function isChecked(id) {
  var e = byId(id);
  return !!e && (e.checked === true || e.getAttribute('checked') !== null);
}

function status(text) { setText('status', text); }

// An amount of money as the pages show it: yuan with two decimals ("20.91"
// for 20.912). The value the page hands on stays as it came; only the shown
// text is rounded. The cents are read at 12 significant digits first, so that
// 1.005 (100.49999… cents in binary) shows as 1.01. What is not a number
// shows as it came.
function money(value) {
  if (value === undefined || value === null || value === '') return '';
  var n = Number(value);
  if (!isFinite(n)) return String(value);
  var cents = Math.round(Number((Math.abs(n) * 100).toPrecision(12)));
  return (n < 0 && cents > 0 ? '-' : '') + (cents / 100).toFixed(2);
}

// Shows an element the page keeps hidden (the `hidden` attribute) until it
// has something to show.
function reveal(id) {
  var e = byId(id);
  if (e) e.removeAttribute('hidden');
}

function parseJSON(text) {
  if (typeof text !== 'string' || text === '') return null;
  try { return JSON.parse(text); } catch (e) { return null; }
}

// The payload of a reply envelope, or undefined when the server refused.
function unwrap(text) {
  var reply = parseJSON(text);
  if (!reply || typeof reply !== 'object') return undefined;
  if (reply.resCode !== undefined && Number(reply.resCode) !== 0) return undefined;
  return reply.resData;
}

function replyMessage(text) {
  var reply = parseJSON(text);
  return reply && reply.resMsg ? String(reply.resMsg) : '';
}

function loginToken() {
  var info = parseJSON(native.getLoginInfo());
  return info && info.token ? String(info.token) : '';
}

// One request to the app server. `done(text, status)` gets the reply text
// (null when no reply came).
function serverRequest(method, path, body, done) {
  var xhr = new XMLHttpRequest();
  xhr.open(method, serverBase() + path);
  var token = typeof native !== 'undefined' && native.getLoginInfo ? loginToken() : '';
  if (token) xhr.setRequestHeader('token', token);
  if (body !== undefined && body !== null) xhr.setRequestHeader('Content-Type', 'application/json;charset=UTF-8');
  xhr.onload = function () { done(xhr.responseText, xhr.status); };
  xhr.onerror = function () { done(null, 0); };
  xhr.send(body === undefined ? null : body);
}

// Runs `fn` once the screen has set the global `name` (`native`, or the
// login screen's `login`): at once when it is there, else right after the
// screen sets it (a page runs before its screen publishes when the screen
// publishes on the page's load). No polling: the page waits on the global.
function whenGlobal(name, fn) {
  if (typeof window[name] !== 'undefined') { fn(); return; }
  var waiting = whenGlobal.waiting || (whenGlobal.waiting = {});
  if (waiting[name]) { waiting[name].push(fn); return; }
  waiting[name] = [fn];
  var published;
  Object.defineProperty(window, name, {
    configurable: true,
    enumerable: true,
    get: function () { return published; },
    set: function (value) {
      published = value;
      var run = waiting[name] || [];
      if (value === undefined || !run.length) return;
      waiting[name] = null;
      // After the screen's own call has returned.
      setTimeout(function () { for (var i = 0; i < run.length; i++) run[i](); }, 0);
    }
  });
}

function whenNative(fn) { whenGlobal('native', fn); }

// The payment document for the settlement page, percent-encoded because the
// screen posts it as the form field "data" without encoding it further.
function paymentDocument(doc) { return encodeURIComponent(JSON.stringify(doc)); }
