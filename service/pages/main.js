/* Main page: log-in, alarm settings, trading-program states and the buttons that open the other windows. */
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var memberNo = 0;

  var STATE_TEXT = { YES: '실행 중', ING: '시작 중', NO: '프로그램 없음' };

  function listOk(text) { return /^[0-9,\s]*$/.test(text); }

  $('login-form').addEventListener('submit', function (e) {
    e.preventDefault();
    var mbr = $('mbrno').value.trim();
    var se7t = $('se7t').value.replace(/\s+/g, '');
    var nths = $('nths').value.replace(/\s+/g, '');
    if (!/^[0-9]{1,9}$/.test(mbr)) { PV.text($('login-msg'), '회원번호는 숫자로 입력하세요.'); return; }
    if (!listOk(se7t) || !listOk(nths)) { PV.text($('login-msg'), '코드는 쉼표로 구분한 숫자로 입력하세요.'); return; }
    memberNo = parseInt(mbr, 10);
    PV.send({ GBN: 1, MBRNO: memberNo, SE7T: se7t, NTHS: nths });
    PV.text($('member-no'), memberNo);
    PV.text($('login-msg'), '로그인했습니다.');
    $('login-card').classList.add('hidden');
    $('member-card').classList.remove('hidden');
  });

  $('alarm-form').addEventListener('submit', function (e) {
    e.preventDefault();
    var sec = parseInt($('closesec').value, 10);
    if (!(sec >= 0)) sec = 20;
    PV.send({ CMD: 30, ALARM: $('alarm').value, CLOSESEC: sec, SOUND: $('sound').value, STARTUP: $('startup').value });
    PV.text($('alarm-msg'), '저장했습니다 (' + PV.clock() + ').');
  });

  function fillAlarm(text) {
    $('alarm').value = PV.getValue(text, 'ALARM', 'ON') === 'ON' ? 'ON' : 'OFF';
    $('closesec').value = PV.getInt(text, 'CLOSESEC', 20);
    $('sound').value = PV.getValue(text, 'SOUND', 'ON') === 'ON' ? 'ON' : 'OFF';
    $('startup').value = PV.getInt(text, 'STARTUP', 0) ? '1' : '0';
    PV.text($('alarm-msg'), '저장된 설정을 불러왔습니다.');
  }

  function showState(text) {
    var sec = PV.getInt(text, 'SEC', 0);
    var nth = PV.getInt(text, 'NTH', 0);
    var state = PV.getValue(text, 'Q7T', '');
    var rows = $('q7t-rows');
    var empty = rows.querySelector('.empty');
    if (empty) empty.remove();
    var id = 'q7t-' + sec + '-' + nth;
    var tr = document.getElementById(id);
    if (!tr) {
      tr = document.createElement('tr');
      tr.id = id;
      tr.innerHTML = '<td></td><td></td><td><span class="badge"></span></td><td class="row"></td>';
      tr.children[0].textContent = sec;
      tr.children[1].textContent = nth;
      var cell = tr.children[3];
      [['선택', 41], ['명령', 42], ['종료', 43]].forEach(function (b) {
        var btn = document.createElement('button');
        btn.type = 'button';
        btn.className = 'act';
        btn.textContent = b[0];
        btn.addEventListener('click', function () { PV.send({ CMD: b[1], SEC: sec, NTH: nth }); });
        cell.appendChild(btn);
      });
      rows.appendChild(tr);
    }
    var badge = tr.querySelector('.badge');
    badge.className = 'badge ' + (STATE_TEXT[state] ? state : '');
    badge.textContent = STATE_TEXT[state] || state || '-';
  }

  function showAlert(text) {
    var list = $('alerts');
    if (list.classList.contains('muted')) { list.textContent = ''; list.classList.remove('muted'); }
    var li = document.createElement('li');
    li.textContent = PV.clock() + '  ' + PV.getValue(text, 'TIT', '새로운 메시지가 도착했습니다.') + ' — ' + PV.getValue(text, 'CON', '');
    list.insertBefore(li, list.firstChild);
    while (list.children.length > 50) list.removeChild(list.lastChild);
  }

  PV.onRecv(function (text) {
    var gbn = PV.getInt(text, 'GBN', 0);
    if (gbn === 9000) {
      var cmd = PV.getInt(text, 'CMD', 0);
      if (cmd === 30) fillAlarm(text);
      else if (cmd === 51) PV.text($('start-uri'), '시작 주소: ' + PV.getValue(text, 'URI', ''));
    } else if (gbn === 902) {
      showState(text);
    } else if (gbn === 2005) {
      showAlert(text);
    }
  });

  $('btn-test-alert').addEventListener('click', function () {
    if (!memberNo) { PV.text($('alert-msg'), '먼저 로그인하세요.'); return; }
    var pkt = PV.build({ GBN: 2005, TIT: '삼성전자', CON: '목표가 도달' });
    fetch('/api/alert?to=member&mbr=' + memberNo, {
      method: 'POST', headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: pkt
    }).then(function (r) { return r.json(); }).then(function (j) {
      PV.text($('alert-msg'), j.ok ? '알림을 보냈습니다: ' + j.topic : '보내지 못했습니다: ' + j.error);
    }).catch(function (err) { PV.text($('alert-msg'), '보내지 못했습니다: ' + err); });
  });

  $('btn-popup').addEventListener('click', function () {
    var tit = '삼성전자', con = '목표가 도달';
    PV.send({
      CMD: 22, DLGTIT: '알림', TIT: tit, CON: con, WW: 300, HH: 170, ANIM: 2, CLOSESEC: 10, SOUND: 'ON',
      URL: '/popup.aspx?tit=' + encodeURIComponent(tit) + '&con=' + encodeURIComponent(con)
    });
  });
  $('btn-chat').addEventListener('click', function () {
    PV.send({ CMD: 20, TP: 2, DLGTIT: '채팅', URL: '/chat.aspx', WW: 380, HH: 560 });
  });
  $('btn-notice').addEventListener('click', function () {
    PV.send({ CMD: 20, DLGTIT: '공지사항', URL: '/notice.aspx', WW: 420, HH: 520 });
  });
  $('btn-trade').addEventListener('click', function () {
    PV.send({ CMD: 20, TP: 5, DLGTIT: 'Q7T', URL: '/trade.aspx' });
  });
  $('btn-live').addEventListener('click', function () {
    PV.send({ CMD: 20, TP: 7, DLGTIT: '라이브', URL: '/live.aspx' });
  });
  $('btn-tray').addEventListener('click', function () {
    PV.send({ CMD: 26, MSG: $('tray-msg').value });
  });
  $('btn-run').addEventListener('click', function () {
    PV.send({ CMD: 6, PATH: $('run-path').value, EXEFILE: $('run-exe').value, PARAM: $('run-param').value });
  });
  $('btn-hide').addEventListener('click', function () { PV.send({ CMD: 1 }); });
  $('btn-quit').addEventListener('click', function () {
    if (PV.testMode || window.confirm('Orvalis를 종료할까요?')) PV.send({ CMD: 1, HIDE: 2 });
  });
})();
