<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>알림</title>
<link rel="stylesheet" href="/otide/pelvor.css">
<script src="/otide/pelvor.js"></script>
</head>
<body data-buttons="close" data-grips="none">
<div class="alert-body" id="alert">
  <div class="alert-title" id="tit"></div>
  <div class="alert-content" id="con"></div>
  <div class="alert-time" id="when"></div>
</div>
<script>
(function () {
  var $ = function (id) { return document.getElementById(id); };
  function show(tit, con) {
    PV.text($('tit'), tit || '새로운 메시지가 도착했습니다.');
    PV.text($('con'), con || '');
    PV.text($('when'), PV.clock());
  }
  show(PV.params.get('tit'), PV.params.get('con'));
  PV.onRecv(function (text) {
    if (PV.getInt(text, 'GBN', 0) === 2005) show(PV.getValue(text, 'TIT', ''), PV.getValue(text, 'CON', ''));
  });
  var link = PV.params.get('link');
  $('alert').addEventListener('click', function () {
    if (link && /^https?:\/\//.test(link)) PV.send({ CMD: 23, URL: link });
  });
})();
</script>
</body>
</html>
