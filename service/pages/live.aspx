<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>라이브</title>
<link rel="stylesheet" href="/otide/pelvor.css">
<script src="/otide/pelvor.js"></script>
</head>
<body>
<main>
  <section class="card">
    <h2>실시간 시세 알림</h2>
    <div id="ticker" class="chat"><div class="bubble sys">실시간 알림을 기다리고 있습니다.</div></div>
  </section>
  <div class="row">
    <label for="opacity">투명도</label><input id="opacity" type="range" min="20" max="100" value="100">
  </div>
  <section class="card" id="pv-logbox"></section>
</main>
<script>
(function () {
  var ticker = document.getElementById('ticker');
  PV.onRecv(function (text) {
    if (PV.getInt(text, 'GBN', 0) !== 2005) return;
    var b = document.createElement('div');
    b.className = 'bubble';
    b.textContent = PV.clock() + '  ' + PV.getValue(text, 'TIT', '') + ' · ' + PV.getValue(text, 'CON', '');
    ticker.insertBefore(b, ticker.firstChild);
    while (ticker.children.length > 100) ticker.removeChild(ticker.lastChild);
  });
  document.getElementById('opacity').addEventListener('change', function (e) {
    PV.send({ CMD: 21, V: e.target.value });
  });
})();
</script>
</body>
</html>
