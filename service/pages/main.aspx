<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Orvalis</title>
<link rel="stylesheet" href="/otide/pelvor.css">
<script src="/otide/pelvor.js"></script>
</head>
<body data-caption="Orvalis">
<main>
  <section class="card" id="login-card">
    <h2>로그인</h2>
    <form id="login-form" class="grid" autocomplete="off">
      <label for="mbrno">회원번호</label><input id="mbrno" inputmode="numeric" value="7" required>
      <label for="se7t">증권사 코드</label><input id="se7t" value="0,6" placeholder="예: 0,6">
      <label for="nths">인스턴스 번호</label><input id="nths" value="1,2" placeholder="예: 1,2">
      <span></span><div class="row"><button class="act primary" type="submit">로그인</button>
      <span id="login-msg" class="muted"></span></div>
    </form>
  </section>

  <section class="card hidden" id="member-card">
    <h2>회원 <span id="member-no"></span> · 알림 설정</h2>
    <form id="alarm-form" class="grid">
      <label for="alarm">알림</label>
      <select id="alarm"><option value="ON">켜기 (ON)</option><option value="OFF">끄기 (OFF)</option></select>
      <label for="closesec">표시 시간(초)</label><input id="closesec" type="number" min="0" max="3600" value="20">
      <label for="sound">소리</label>
      <select id="sound"><option value="ON">켜기 (ON)</option><option value="OFF">끄기 (OFF)</option></select>
      <label for="startup">자동 실행</label>
      <select id="startup"><option value="0">사용 안 함</option><option value="1">윈도 시작 시 실행</option></select>
      <span></span><div class="row"><button class="act primary" type="submit">설정 저장</button>
      <span id="alarm-msg" class="muted"></span></div>
    </form>
  </section>

  <section class="card" id="q7t-card">
    <h2>트레이딩 프로그램 (Q7T)</h2>
    <table><thead><tr><th>증권사</th><th>인스턴스</th><th>상태</th><th></th></tr></thead>
    <tbody id="q7t-rows"><tr class="empty"><td colspan="4" class="muted">상태 정보가 없습니다.</td></tr></tbody></table>
  </section>

  <section class="card">
    <h2>창과 알림</h2>
    <div class="row">
      <button class="act" type="button" id="btn-test-alert">테스트 알림</button>
      <button class="act" type="button" id="btn-popup">팝업 알림</button>
      <button class="act" type="button" id="btn-chat">채팅</button>
      <button class="act" type="button" id="btn-notice">공지사항</button>
      <button class="act" type="button" id="btn-trade">트레이딩</button>
      <button class="act" type="button" id="btn-live">라이브</button>
    </div>
    <p class="muted" id="alert-msg"></p>
    <div class="row">
      <input id="tray-msg" placeholder="트레이 메시지" value="Orvalis 알림 서비스가 실행 중입니다.">
      <button class="act" type="button" id="btn-tray">트레이 메시지</button>
    </div>
  </section>

  <section class="card">
    <h2>프로그램 실행</h2>
    <div class="grid">
      <label for="run-path">폴더 (PATH)</label><input id="run-path" placeholder="비우면 프로그램 폴더">
      <label for="run-exe">파일 (EXEFILE)</label><input id="run-exe" placeholder="예: tool">
      <label for="run-param">인수 (PARAM)</label><input id="run-param">
      <span></span><div class="row"><button class="act" type="button" id="btn-run">실행</button></div>
    </div>
  </section>

  <section class="card">
    <h2>최근 알림</h2>
    <ol id="alerts" class="muted"><li>받은 알림이 없습니다.</li></ol>
  </section>

  <section class="card" id="pv-logbox"></section>

  <div class="row">
    <button class="act" type="button" id="btn-hide">창 숨기기</button>
    <button class="act danger" type="button" id="btn-quit">프로그램 종료</button>
  </div>
</main>
<footer><span>Orvalis</span> · <span id="pv-version">버전 확인 중</span> · <span id="start-uri"></span></footer>
<script src="/otide/main.js"></script>
</body>
</html>
