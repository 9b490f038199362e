/* Shared helpers of the Orvalis pages: packets to and from the host, window chrome, log panel. */
(function () {
  'use strict';

  var params = new URLSearchParams(window.location.search);
  var testMode = params.get('test') === '1';
  var titleMode = params.get('title') === '1';
  var handlers = { recv: [], q7t: [], ver: [] };
  var logList = null;
  var LOG_LIMIT = 200;

  function hasHost() {
    return typeof window.Pelvor !== 'undefined' && window.Pelvor && typeof window.Pelvor.jsPacket === 'function';
  }

  // Packets are not escaped, so a value must not open or close a tag of its own.
  function clean(v) {
    return String(v === undefined || v === null ? '' : v).replace(/</g, '＜').replace(/>/g, '＞');
  }

  // GBN first (9000 unless given), then CMD, then the other fields in the order given.
  function build(fields) {
    fields = fields || {};
    var gbn = fields.GBN !== undefined ? fields.GBN : 9000;
    var text = '<PKT><GBN>' + clean(gbn) + '</GBN>';
    if (fields.CMD !== undefined) text += '<CMD>' + clean(fields.CMD) + '</CMD>';
    Object.keys(fields).forEach(function (k) {
      if (k === 'GBN' || k === 'CMD' || !/^[A-Za-z0-9_]+$/.test(k)) return;
      text += '<' + k + '>' + clean(fields[k]) + '</' + k + '>';
    });
    return text + '</PKT>';
  }

  function sendText(text) {
    if (!text) return false;
    if (testMode) window.__sent.push(text);
    if (hasHost()) {
      window.Pelvor.jsPacket(text);
      return true;
    }
    console.log('[pelvor] (no host) ' + text);
    return false;
  }

  function send(fields) { return sendText(build(fields)); }

  // First occurrence of <tag>...</tag>; def when the tag is missing or not closed.
  function getValue(text, tag, def) {
    if (def === undefined) def = '';
    text = String(text || '');
    var open = '<' + tag + '>';
    var close = '</' + tag + '>';
    var start = text.indexOf(open);
    if (start < 0) return def;
    start += open.length;
    var end = text.indexOf(close, start);
    if (end < 0) return def;
    return text.substring(start, end);
  }

  function getInt(text, tag, def) {
    var m = /^\s*([+-]?\d+)/.exec(getValue(text, tag, ''));
    return m ? parseInt(m[1], 10) : (def === undefined ? 0 : def);
  }

  function pad(n) { return (n < 10 ? '0' : '') + n; }
  function clock() {
    var d = new Date();
    return pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
  }

  // With the service's test hooks on, every host call is reported and tests can make this
  // page send packets; without them the probe finds nothing and nothing more happens.
  var hooks = false;
  function pageName() {
    var name = (document.body && document.body.getAttribute('data-page')) || '';
    if (!name) {
      name = window.location.pathname.split('/').pop().replace(/^otide/, '').replace(/\.aspx$/, '');
    }
    return name || 'main';
  }
  function report(kind, text) {
    if (!hooks) return;
    try {
      fetch('/api/test/log', { method: 'POST', body: JSON.stringify({
        page: pageName(), fn: kind, text: text, title: document.title, t: Date.now(),
        cookie: document.cookie }) });
    } catch (e) { /* the log is best effort */ }
  }
  // "bench:" before a JSON plan: a measured run of bridge calls for bench/, its figures
  // reported to the log (fn "bench").
  function benchPacket(tag, size) {
    var head = '<PKT><GBN>9009</GBN><BENCH>' + tag + '</BENCH><PAD>', tail = '</PAD></PKT>';
    return head + new Array(Math.max(0, size - head.length - tail.length) + 1).join('x') + tail;
  }
  function runBench(plan) {
    var s = JSON.parse(plan), out = { kind: s.kind, id: s.id }, i;
    var host = window.Pelvor;
    if (s.kind === 'loop' || s.kind === 'sink') {
      var texts = [];
      for (i = 0; i < s.count; ++i) texts.push(benchPacket(s.id + '-' + i, s.size));
      if (s.kind === 'sink') {
        out.t0 = Date.now();
        fetch(s.url, { method: 'POST', mode: 'no-cors', body: texts.join('\n') }).catch(function () {});
      } else {
        var noop = function () {};
        var b0 = performance.now();
        for (i = 0; i < s.count; ++i) noop(texts[i]);
        out.noopMs = performance.now() - b0;
        out.t0 = Date.now();
        var p0 = performance.now();
        for (i = 0; i < s.count; ++i) host.jsPacket(texts[i]);
        out.inPageMs = performance.now() - p0;
      }
      report('bench', JSON.stringify(out));
    } else if (s.kind === 'stall') {
      var start = performance.now(), last = start, called = -1, maxGap = 0, maxNear = 0;
      var timer = setInterval(function () {
        var now = performance.now(), gap = now - last;
        last = now;
        maxGap = Math.max(maxGap, gap);
        if (called >= 0 && now - called < 500) maxNear = Math.max(maxNear, gap);
        if (called < 0 && now - start >= s.callAtMs) {
          out.t0 = Date.now();
          var c0 = performance.now();
          host.jsPacket(benchPacket(s.id, 200));
          out.callMs = performance.now() - c0;
          called = performance.now();
        }
        if (now - start >= s.runMs) {
          clearInterval(timer);
          out.maxGapMs = maxGap;
          out.maxGapNearCallMs = maxNear;
          report('bench', JSON.stringify(out));
        }
      }, 1);
      report('bench-ready', s.id);
    }
  }
  // "onhide:" before a packet: the page sends it when it goes (pagehide) instead of now.
  // "open:" before an address: the page opens it in a window of its own (window.open).
  // "clickopen:" before an address: the same, when the user next clicks the page (a layer
  // over it takes the click). "frame:" before an address: the page shows it in a frame.
  var onHide = [];
  function layer(el) {
    el.style.cssText = 'position:fixed;left:0;right:0;top:40px;bottom:0;z-index:1000;border:0;' +
      'width:100%;height:calc(100% - 40px);background:rgba(255,255,255,0.9)';
    document.body.appendChild(el);
  }
  function clickOpen(address) {
    var el = document.createElement('div');
    el.id = 'pv-clickopen';
    el.addEventListener('click', function () {
      el.parentNode.removeChild(el);
      window.open(address, '_blank', 'width=320,height=240');
      report('clickopen', address);
    });
    layer(el);
    report('clickopen-armed', address);
  }
  function frame(address) {
    var el = document.createElement('iframe');
    el.src = address;
    layer(el);
  }
  if (window.addEventListener) {
    window.addEventListener('pagehide', function () { onHide.forEach(function (p) { sendText(p); }); });
  }
  function pollHooks() {
    fetch('/api/test/cmd?page=' + encodeURIComponent(pageName())).then(function (r) {
      return r.json();
    }).then(function (j) {
      (j.packets || []).forEach(function (p) {
        if (p.indexOf('onhide:') === 0) onHide.push(p.substring(7));
        else if (p.indexOf('open:') === 0) window.open(p.substring(5), '_blank', 'width=320,height=240');
        else if (p.indexOf('clickopen:') === 0) clickOpen(p.substring(10));
        else if (p.indexOf('frame:') === 0) frame(p.substring(6));
        else if (p.indexOf('bench:') === 0) runBench(p.substring(6));
        else sendText(p);
      });
      if (j.close) window.close();
    }).catch(function () {}).then(function () { setTimeout(pollHooks, 150); });
  }
  if (window.fetch) {
    fetch('/api/test/enabled').then(function (r) {
      if (!r.ok) return;
      hooks = true;
      // A lasting cookie, as a service's log-in leaves one: tests see whether it survives.
      if (!/(^|; )otide_visit=/.test(document.cookie)) {
        document.cookie = 'otide_visit=' + Date.now() + '; max-age=31536000; path=/; SameSite=Lax';
      }
      report('load', window.location.href);
      // Tests see when the host has the page drawn no more (its window covered) and again.
      document.addEventListener('visibilitychange', function () { report('visibility', document.visibilityState); });
      pollHooks();
    }).catch(function () {});
  }

  // Alerts a measured run marks with <TALLY> are counted here, not each reported: a report is a
  // request of its own, which the run would measure instead of the alerts. The marked alert
  // <TALLY>END</TALLY> reports the count.
  var tallied = 0;
  function record(kind, text) {
    if (kind !== 'JSRecv' || text.indexOf('<TALLY>') < 0) report(kind, text);
    else if (text.indexOf('<TALLY>END</TALLY>') < 0) ++tallied;
    else {
      report('tally', tallied + ' ' + text);
      tallied = 0;
    }
    if (testMode) window.__log.push(text);
    if (titleMode) document.title = text;
    if (!logList) logList = document.getElementById('pv-log');
    if (!logList) return;
    var li = document.createElement('li');
    var t = document.createElement('time');
    t.textContent = clock();
    var k = document.createElement('span');
    k.className = 'pv-kind';
    k.textContent = kind;
    var body = document.createElement('code');
    body.textContent = text;
    li.appendChild(t);
    li.appendChild(k);
    li.appendChild(body);
    logList.insertBefore(li, logList.firstChild);
    while (logList.children.length > LOG_LIMIT) logList.removeChild(logList.lastChild);
  }

  function dispatch(list, text) {
    list.forEach(function (fn) {
      try { fn(text); } catch (e) { console.error(e); }
    });
  }

  // The host calls these three by name.
  window.JSRecv = function (text) {
    text = String(text === undefined ? '' : text);
    record('JSRecv', text);
    dispatch(handlers.recv, text);
  };
  window.JSQ7TRecv = function (text) {
    text = String(text === undefined ? '' : text);
    record('JSQ7TRecv', text);
    dispatch(handlers.q7t, text);
  };
  window.JSVerCheck = function (ver) {
    ver = String(ver === undefined ? '' : ver);
    if (testMode) window.__ver = ver;
    record('JSVerCheck', 'JSVerCheck(' + ver + ')');
    var el = document.getElementById('pv-version');
    if (el) el.textContent = 'v' + ver;
    dispatch(handlers.ver, ver);
  };

  if (testMode) {
    window.__log = [];
    window.__sent = [];
    window.__ver = null;
    window.__send = function (text) { return sendText(String(text)); };
  }

  // Grips around the window: edge or corner -> the command that sizes from there.
  var GRIPS = [
    ['n', 11], ['s', 12], ['nw', 13], ['se', 14], ['ne', 15], ['sw', 16], ['w', 17], ['e', 18]
  ];

  function buildChrome() {
    var body = document.body;
    if (!body || body.getAttribute('data-chrome') === 'none') return;
    var title = body.getAttribute('data-caption') || document.title;
    var buttons = (body.getAttribute('data-buttons') || 'min max close').split(/\s+/);

    var bar = document.createElement('header');
    bar.className = 'pv-titlebar';
    var logo = document.createElement('span');
    logo.className = 'pv-logo';
    logo.textContent = 'O';
    var cap = document.createElement('span');
    cap.className = 'pv-caption';
    cap.id = 'pv-caption';
    cap.textContent = title;
    bar.appendChild(logo);
    bar.appendChild(cap);

    var box = document.createElement('div');
    box.className = 'pv-buttons';
    var defs = { min: ['–', 2, '최소화'], max: ['□', 3, '최대화'], close: ['×', 1, '닫기'] };
    buttons.forEach(function (b) {
      var d = defs[b];
      if (!d) return;
      var btn = document.createElement('button');
      btn.type = 'button';
      btn.className = 'pv-btn pv-btn-' + b;
      btn.title = d[2];
      btn.textContent = d[0];
      btn.setAttribute('data-cmd', String(d[1]));
      btn.addEventListener('mousedown', function (e) { e.stopPropagation(); });
      btn.addEventListener('click', function () { send({ CMD: d[1] }); });
      box.appendChild(btn);
    });
    bar.appendChild(box);

    bar.addEventListener('mousedown', function (e) {
      if (e.button !== 0) return;
      if (e.target.closest && e.target.closest('button, input, select, a')) return;
      e.preventDefault();
      send({ CMD: 10 });
    });
    bar.addEventListener('dblclick', function (e) {
      if (e.target.closest && e.target.closest('button')) return;
      send({ CMD: 3 });
    });
    body.insertBefore(bar, body.firstChild);

    if (body.getAttribute('data-grips') !== 'none') {
      GRIPS.forEach(function (g) {
        var el = document.createElement('div');
        el.className = 'pv-grip pv-grip-' + g[0];
        el.setAttribute('data-cmd', String(g[1]));
        el.addEventListener('mousedown', function (e) {
          if (e.button !== 0) return;
          e.preventDefault();
          send({ CMD: g[1] });
        });
        body.appendChild(el);
      });
    }
  }

  function buildLogPanel() {
    var host = document.getElementById('pv-logbox');
    if (!host) return;
    host.classList.add('pv-logbox');
    var head = document.createElement('div');
    head.className = 'pv-loghead';
    var h = document.createElement('span');
    h.textContent = '수신 패킷';
    var clear = document.createElement('button');
    clear.type = 'button';
    clear.className = 'pv-link';
    clear.textContent = '지우기';
    clear.addEventListener('click', function () { if (logList) logList.textContent = ''; });
    head.appendChild(h);
    head.appendChild(clear);
    var ol = document.createElement('ol');
    ol.id = 'pv-log';
    host.appendChild(head);
    host.appendChild(ol);
    logList = ol;
  }

  function init() {
    buildChrome();
    buildLogPanel();
    document.documentElement.classList.toggle('pv-in-client', hasHost());
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();

  window.PV = {
    params: params,
    testMode: testMode,
    isPC: function () {
      return typeof window.Pelvor !== 'undefined' && window.Pelvor && typeof window.Pelvor.isPC === 'function'
        ? !!window.Pelvor.isPC() : false;
    },
    clean: clean,
    build: build,
    send: send,
    sendText: sendText,
    getValue: getValue,
    getInt: getInt,
    clock: clock,
    onRecv: function (fn) { handlers.recv.push(fn); },
    onQ7T: function (fn) { handlers.q7t.push(fn); },
    onVersion: function (fn) { handlers.ver.push(fn); },
    setCaption: function (text) {
      var el = document.getElementById('pv-caption');
      if (el) el.textContent = text;
    },
    // Plain text into an element, never markup.
    text: function (el, value) { el.textContent = value === undefined || value === null ? '' : String(value); }
  };
})();
