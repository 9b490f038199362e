<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Q7T</title>
<link rel="stylesheet" href="/otide/pelvor.css">
<script src="/otide/pelvor.js"></script>
</head>
<body>
<main>
  <section class="card">
    <h2>트레이딩 프로그램에 보내기</h2>
    <div class="grid">
      <label for="sec">증권사 (SEC)</label><input id="sec" value="0" inputmode="numeric">
      <label for="nth">인스턴스 (NTH)</label><input id="nth" value="1" inputmode="numeric">
      <label for="order">주문 내용</label><input id="order" value="삼성전자 10주 매수">
      <span></span>
      <div class="row">
        <button class="act primary" type="button" id="btn-order">주문 전송</button>
        <button class="act" type="button" id="btn-select">선택 (41)</button>
        <button class="act" type="button" id="btn-stop">종료 (43)</button>
        <button class="act danger" type="button" id="btn-force">강제 종료</button>
      </div>
    </div>
  </section>
  <section class="card">
    <h2>프로그램에서 받은 내용 (JSQ7TRecv)</h2>
    <ol id="q7t-list" class="muted"><li>아직 받은 내용이 없습니다.</li></ol>
  </section>
  <section class="card" id="pv-logbox"></section>
</main>
<script>
(function () {
  var $ = function (id) { return document.getElementById(id); };
  function target() {
    return { SEC: parseInt($('sec').value, 10) || 0, NTH: parseInt($('nth').value, 10) || 0 };
  }
  $('btn-order').addEventListener('click', function () {
    var t = target();
    PV.send({ GBN: 5, SEC: t.SEC, NTH: t.NTH, ORDER: $('order').value });
  });
  $('btn-select').addEventListener('click', function () { var t = target(); PV.send({ CMD: 41, SEC: t.SEC, NTH: t.NTH }); });
  $('btn-stop').addEventListener('click', function () { var t = target(); PV.send({ CMD: 43, SEC: t.SEC, NTH: t.NTH }); });
  $('btn-force').addEventListener('click', function () {
    var t = target();
    PV.send({ CMD: 43, SEC: t.SEC, NTH: t.NTH, OPT: 'FORCE' });
  });
  PV.onQ7T(function (text) {
    var list = $('q7t-list');
    if (list.classList.contains('muted')) { list.textContent = ''; list.classList.remove('muted'); }
    var li = document.createElement('li');
    li.textContent = PV.clock() + '  ' + text;
    list.insertBefore(li, list.firstChild);
  });
})();
</script>
</body>
</html>
