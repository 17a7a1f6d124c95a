// Sign-in: the page signs the user in against the app server, hands the
// results to the screen (login user and info, login type, the member or the
// service station, the categories and the products changed since the last
// download) and then switches to the role's tabs with `login`.
var loginPage = { signedIn: false, step: '' };

function initLogin() {
  var saved = parseJSON(native.loadUserNameAndPwd()) || {};
  if (saved.userName) byId('userName').value = saved.userName;
  if (saved.passWord) byId('passWord').value = saved.passWord;
}

function signIn() {
  var name = field('userName');
  var password = field('passWord');
  if (!name || !password) { status('请输入用户名和密码'); return false; }
  status('登录中…');
  native.log('sign-in started');
  serverRequest('POST', 'app/login/signIn', JSON.stringify({ userName: name, passWord: password }), function (text) {
    var data = unwrap(text);
    if (!data || !data.loginInfo) { status(replyMessage(text) || '登录失败'); return; }
    native.saveLoginUser(String(data.user));
    native.saveLoginInfo(JSON.stringify(data.loginInfo));
    native.setLoginType(Number(data.type));
    if (isChecked('remember')) native.saveUserNameAndPwd(name, password);
    syncAccount(Number(data.type) === 1, function () { enterApp(String(data.user)); });
  });
  return false;
}

// The member or station, the categories, then the products.
function syncAccount(station, done) {
  loginPage.step = 'account';
  serverRequest('GET', station ? 'app/station/info' : 'app/member/info', null, function (text) {
    if (unwrap(text) === undefined) { status(replyMessage(text) || '账户信息获取失败'); return; }
    if (station) native.saveStationInfo(text); else native.saveUserInfo(text);
    loginPage.step = 'categories';
    serverRequest('GET', 'app/catalogue/categories', null, function (categories) {
      if (unwrap(categories) === undefined) { status(replyMessage(categories) || '分类获取失败'); return; }
      var saved = parseJSON(native.saveAndLoadCategory(categories));
      setText('categoryCount', saved && saved.data ? saved.data.length : 0);
      syncProducts(done);
    });
  });
}

function syncProducts(done) {
  loginPage.step = 'products';
  var ts = native.getProductListTS() || '0';
  serverRequest('GET', 'app/catalogue/products?ts=' + encodeURIComponent(ts), null, function (text) {
    var data = unwrap(text);
    if (!data) { status(replyMessage(text) || '产品获取失败'); return; }
    var list = data.productList || [];
    if (list.length) native.saveProduct(JSON.stringify(list));
    if (data.TS) native.setProductListTS(String(data.TS));
    setText('productCount', list.length);
    done();
  });
}

function enterApp(user) {
  loginPage.signedIn = true;
  loginPage.step = 'done';
  status('登录成功');
  whenGlobal('login', function () { login(user); });
}

whenNative(initLogin);
