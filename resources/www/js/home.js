// Home: who is signed in, and the way back to the login screen. The dealer
// and the station home screens share this page.
var home = { loginType: 0 };

function initHome() {
  setText('page', native.getURL ? native.getURL() : '');
  home.loginType = Number(native.getLoginType());
  if (home.loginType === 1) {
    var station = parseJSON(native.getStationInfo()) || {};
    setText('role', '服务站');
    setText('name', station.stockistName || '');
    setText('number', station.stockistNo || '');
    if (native.showNav) native.showNav();
  } else {
    var member = parseJSON(native.getUserInfo('')) || {};
    setText('role', '经销商');
    setText('name', member.name || '');
    setText('number', member.memberno || '');
  }
}

function logout() { native.showLogin(); }
function hideTabs() { native.hideNavBar(); }
function showTabs() { native.showNavBar(); }

whenNative(initHome);
