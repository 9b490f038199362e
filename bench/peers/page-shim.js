// Put into a service page by the bench's page forwarder when the page is opened in a plain
// browser: it stands in for the program around the page. The page's host calls go nowhere, and
// the alerts come over MQTT-over-WebSocket, each handed to the page's JSRecv as it arrives
// (the program's view hands them on one per 100 ms tick; the bench sends ten a second).
// Query: ...&benchws=<port>&benchtopic=<alert topic>&benchreply=<reply topic>
(function () {
  'use strict';
  window.Pelvor = { jsPacket: function () {}, isPC: function () { return true; } };
  var q = new URLSearchParams(location.search);
  var client = mqtt.connect('ws://127.0.0.1:' + q.get('benchws'), { keepalive: 0, reconnectPeriod: 200 });
  client.on('connect', function () {
    client.subscribe(q.get('benchtopic'), { qos: 0 }, function () {
      if (q.get('benchreply')) client.publish(q.get('benchreply'), 'ready');
    });
  });
  // At once, not on a timer of the page's: a covered window's timers are slowed to one a
  // second, while the program's view delivers on its own.
  client.on('message', function (topic, payload) {
    if (typeof window.JSRecv === 'function') window.JSRecv(payload.toString());
  });
})();
