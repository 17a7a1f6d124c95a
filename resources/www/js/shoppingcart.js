// The cart page of the screens that nothing opens: a number handed to the
// screen's calculation, and the tab bar shown again.
var cartPage = { calculated: [] };

function calculate(number) {
  if (typeof native.calculateForJS !== 'function') return false;
  cartPage.calculated.push(String(number));
  native.calculateForJS(String(number));
  return true;
}

function showTabs() { if (typeof native.showNav === 'function') native.showNav(); }

whenNative(function () { setText('status', '购物车'); });
