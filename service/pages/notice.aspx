<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>공지사항</title>
<link rel="stylesheet" href="/otide/pelvor.css">
<script src="/otide/pelvor.js"></script>
</head>
<body>
<main>
  <section class="card">
    <h2>공지사항</h2>
    <table>
      <thead><tr><th>날짜</th><th>제목</th></tr></thead>
      <tbody>
        <tr><td>2024-05-02</td><td>Orvalis 1.5 업데이트 안내</td></tr>
        <tr><td>2024-04-18</td><td>실시간 알림 서버 점검 안내 (04:00~05:00)</td></tr>
        <tr><td>2024-04-01</td><td>트레이딩 프로그램 연동 기능이 추가되었습니다.</td></tr>
      </tbody>
    </table>
  </section>
  <div class="row">
    <button class="act" type="button" id="btn-open">브라우저에서 열기</button>
    <button class="act" type="button" id="btn-flash">창 깜빡이기</button>
  </div>
  <section class="card" id="pv-logbox"></section>
</main>
<script>
(function () {
  document.getElementById('btn-open').addEventListener('click', function () {
    PV.send({ CMD: 23, URL: location.origin + '/otide/notice.aspx' });
  });
  document.getElementById('btn-flash').addEventListener('click', function () { PV.send({ CMD: 24 }); });
})();
</script>
</body>
</html>
