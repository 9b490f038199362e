<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>채팅</title>
<link rel="stylesheet" href="/otide/pelvor.css">
<script src="/otide/pelvor.js"></script>
</head>
<body>
<main>
  <div class="row">
    <button class="act" type="button" id="btn-side">참여자 보기</button>
    <button class="act" type="button" id="btn-geo">창 위치</button>
    <label for="opacity">투명도</label><input id="opacity" type="range" min="20" max="100" value="100">
  </div>
  <p class="muted" id="geo"></p>
  <div class="chat card" id="chat"><div class="bubble sys">채팅방에 들어왔습니다.</div></div>
  <form class="row" id="chat-form" autocomplete="off">
    <input id="chat-input" style="flex:1" placeholder="메시지를 입력하세요">
    <button class="act primary" type="submit">보내기</button>
  </form>
  <section class="card" id="pv-logbox"></section>
</main>
<script>
(function () {
  var chat = document.getElementById('chat');
  function say(text, cls) {
    var b = document.createElement('div');
    b.className = 'bubble ' + cls;
    b.textContent = text;
    chat.appendChild(b);
    chat.scrollTop = chat.scrollHeight;
  }
  document.getElementById('chat-form').addEventListener('submit', function (e) {
    e.preventDefault();
    var input = document.getElementById('chat-input');
    if (input.value.trim()) say(input.value, 'me');
    input.value = '';
  });
  // The host names the side window after this window's caption plus ",s"; the side page
  // takes that name as its own title so the host finds it again.
  document.getElementById('btn-side').addEventListener('click', function () {
    PV.send({ CMD: 20, TP: 4, URL: '/chatside.aspx?title=' + encodeURIComponent(document.title + ',s') });
  });
  document.getElementById('btn-geo').addEventListener('click', function () { PV.send({ CMD: 19, CALL: 1 }); });
  document.getElementById('opacity').addEventListener('change', function (e) {
    PV.send({ CMD: 21, V: e.target.value });
  });
  PV.onRecv(function (text) {
    if (PV.getInt(text, 'CMD', 0) === 19 && PV.getInt(text, 'CALL', 0) > 0) {
      PV.text(document.getElementById('geo'), '위치 ' + PV.getInt(text, 'XX') + ', ' + PV.getInt(text, 'YY') +
        ' · 크기 ' + PV.getInt(text, 'WW') + '×' + PV.getInt(text, 'HH'));
    } else if (PV.getInt(text, 'GBN', 0) === 2005) {
      say('[알림] ' + PV.getValue(text, 'TIT', '') + ' ' + PV.getValue(text, 'CON', ''), 'sys');
    }
  });
})();
</script>
</body>
</html>
