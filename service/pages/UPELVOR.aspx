<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Orvalis 업데이트</title>
<link rel="stylesheet" href="/otide/pelvor.css">
<script src="/otide/pelvor.js"></script>
<style>body { overflow: auto; user-select: text; } main { max-width: 560px; margin: 0 auto; }</style>
</head>
<body data-chrome="none">
<main>
  <section class="card">
    <h2>Orvalis 업데이트</h2>
    <p>설치된 프로그램을 확인하고 필요한 파일을 내려받습니다.</p>
    <table>
      <tr><th>최신 버전</th><td>1.5</td></tr>
      <tr><th>상태</th><td id="state">확인이 끝났습니다. 모든 파일이 최신입니다.</td></tr>
    </table>
    <p class="muted">업데이트가 끝나면 이 창을 닫고 Orvalis를 다시 실행하세요.</p>
  </section>
</main>
</body>
</html>
