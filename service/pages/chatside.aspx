<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>채팅,s</title>
<link rel="stylesheet" href="/otide/pelvor.css">
<script src="/otide/pelvor.js"></script>
</head>
<body data-buttons="close">
<main>
  <section class="card">
    <h2>참여자</h2>
    <ul id="members"><li>나</li><li>Orvalis 도우미</li></ul>
  </section>
  <div class="row">
    <label><input type="checkbox" id="follow" checked> 채팅 창 따라가기</label>
  </div>
  <section class="card" id="pv-logbox"></section>
</main>
<script>
(function () {
  var t = PV.params.get('title');
  if (t) { document.title = t; PV.setCaption(t); }
  document.getElementById('follow').addEventListener('change', function (e) {
    PV.send({ CMD: 29, V: e.target.checked ? 1 : 0 });
  });
})();
</script>
</body>
</html>
