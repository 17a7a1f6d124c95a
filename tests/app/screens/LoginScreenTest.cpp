// The login screen against a small fixture page: what it stores of the
// sign-in (products, categories, member and station, the time stamp, the
// signed-in state), the remembered user name and password, and its `login`
// function with the role rule.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "Zod/ZodModelBase.h"
#include "app/Tools.h"
#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/model/CategoryM.h"
#include "app/model/MemberM.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/NSString+XSX.h"
#include "app/model/PCategory.h"
#include "app/model/ProductM.h"
#include "app/model/WorkStationM.h"
#include "app/model/lx_Category.h"
#include "app/screens/LoginViewController.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/screens/LoginShell.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

// The login page stand-in: notes what its first script saw.
constexpr const char* kLoginPage = R"(<html><body><script>
  var early = typeof native + ',' + typeof login;
</script></body></html>)";

// Tests of the stored data call the screen member directly, without a page; those that need
// `native` or `login` show a LoginViewController of their own. Product imports finish after
// saveProduct has returned, so everything that reads products first goes through
// waitForProductImports.
class LoginScreenTest : public ScreensTest {
 protected:
  // The stored catalogue is the starting point of the import tests, which count on its products
  // 101 and 201, the latter named "Long".
  void SetUp() override {
    ScreensTest::SetUp();
    storeCatalogue();
    writePage("login.html", kLoginPage);
  }
  void TearDown() override {
    // A failed ASSERT can end a test with an import still running. Waiting here lets it finish
    // before the base fixture takes down what it works on.
    EXPECT_TRUE(LoginViewController::waitForProductImports(60));
    ScreensTest::TearDown();
  }

  // Every stored product as its dictionary, by productId then name.
  static std::vector<std::string> storedProducts() {
    auto context = Wrapper::createLocalContext();
    // Several products can share a productId, so the name decides between them. Without it their
    // order could differ from one call to the next, and two equal stores could compare as
    // different.
    auto all = ProductM::SR_findAllSortedByAscendingInContext("productId,productName", true, context);
    std::vector<std::string> out;
    if (all) {
      // The whole dictionary goes into the text, so a change to any of its fields shows up in a
      // comparison.
      for (const auto& p : *all) out.push_back(XSX_json(Wrapper::toDictionary(p)));
    }
    return out;
  }
  static std::string XSX_json(const pf::Value& v);

  // A failed ASSERT in here leaves only this helper; the calling test goes on with its next line.
  void import(const std::string& list) {
    screen->saveProduct(list);
    ASSERT_TRUE(LoginViewController::waitForProductImports(60));
  }

  // Built with the fixture object, so it exists before SetUp has stored the catalogue.
  std::shared_ptr<LoginViewController> screen = std::make_shared<LoginViewController>();
};

std::string LoginScreenTest::XSX_json(const pf::Value& v) { return XSX::dictToJsonString(v); }

// ---- Products ---------------------------------------------------------------

TEST_F(LoginScreenTest, ImportUpdatesEveryStoredProductOfAnIdAndCreatesNewOnes) {
  // A second stored product with id 101.
  {
    // The setup gives id 101 two records, so the import has to update both. The list then mixes an
    // update (101), a new product (301), a new one with a blank category (302) and a known one
    // without any category (201).
    auto context = Wrapper::createLocalContext();
    ProductM::createInContext(context)->initWithAttributes(
        json(R"({"productId":"101","categoryId":"C1","productName":"Green too","price":3,"PV":1})"));
    // Saved through to the persistent store, because an object that stays in this local context is
    // not seen from another one.
    NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
  }
  import(R"([
    {"productId":"101","categoryId":"C1","productName":"Jasmine","price":4.5,"pv":7},
    {"productId":"301","categoryId":"C2","productName":"Wild","price":8,"PV":2},
    {"productId":"302","categoryId":" ","productName":"No category"},
    {"productId":"201","productName":"Renamed without category"}
  ])");

  auto context = Wrapper::createLocalContext();
  auto jasmine = ProductM::SR_findByAttribute("productId", pf::Value("101"), context);
  ASSERT_TRUE(jasmine);
  // Still two records: the import changed both and added no third. "Green too" at price 3 has
  // become "Jasmine" at 4.5, like its twin from the catalogue.
  ASSERT_EQ(jasmine->size(), 2u);
  for (const auto& p : *jasmine) {
    EXPECT_EQ(p->productName().string(), "Jasmine");
    EXPECT_EQ(p->price().doubleValue(), 4.5);
    // The entry for 101 spells the key "pv" in lower case, and its 7 has to arrive.
    EXPECT_EQ(p->pv().integerValue(), 7);
  }
  auto wild = ProductM::SR_findByAttribute("productId", pf::Value("301"), context);
  ASSERT_TRUE(wild && wild->size() == 1u);
  EXPECT_EQ(wild->front()->categoryId().string(), "C2");
  // Without a category: not created, and an existing one is left as it was.
  EXPECT_TRUE(ProductM::SR_findByAttribute("productId", pf::Value("302"), context)->empty());
  // An entry without a category is skipped whole, so even the name it carries is not taken over.
  auto long201 = ProductM::SR_findByAttribute("productId", pf::Value("201"), context);
  ASSERT_TRUE(long201 && long201->size() == 1u);
  EXPECT_EQ(long201->front()->productName().string(), "Long");
}

// The unusable lists are an empty array, empty text, text that is not JSON, a single product
// outside an array, and an array without a product directly in it. The last one nests a complete
// product one array deeper, which must not be unwrapped.
TEST_F(LoginScreenTest, ImportOfNothingUsableChangesNothing) {
  const auto before = storedProducts();
  for (const char* list : {"[]", "", "not json", R"({"productId":"900","categoryId":"C1"})",
                           R"([1, "900", null, [{"productId":"900","categoryId":"C1"}]])"}) {
    SCOPED_TRACE(list);
    import(list);
    EXPECT_EQ(storedProducts(), before);
  }
  // The helper takes only a string, so the missing list is passed to saveProduct directly.
  screen->saveProduct(std::nullopt);
  ASSERT_TRUE(LoginViewController::waitForProductImports(60));
  EXPECT_EQ(storedProducts(), before);
}

// Two rules are checked: imports that overlap must not each create the same new product, and calls
// made one after the other take effect in that order.
TEST_F(LoginScreenTest, ConcurrentImportsStoreANewProductOnceAndTheLastCallWins) {
  constexpr int kCalls = 8;
  std::vector<std::thread> pages;
  for (int i = 0; i < kCalls; ++i) {
    // The index is captured by value, since the loop goes on changing its own while the threads
    // run.
    pages.emplace_back([this, i] {
      screen->saveProduct(R"([{"productId":"900","categoryId":"C1","productName":"Call )" +
                          std::to_string(i) + R"("}])");
    });
  }
  // Joining first makes sure that all eight saveProduct calls have been made, so the wait that
  // follows covers every one of their imports.
  for (auto& t : pages) t.join();
  ASSERT_TRUE(LoginViewController::waitForProductImports(60));
  auto context = Wrapper::createLocalContext();
  auto found = ProductM::SR_findByAttribute("productId", pf::Value("900"), context);
  ASSERT_TRUE(found);
  // The name is left unchecked, because the order in which the threads made their calls is not
  // fixed.
  EXPECT_EQ(found->size(), 1u);

  // One page calling twice in a row: its later list is what stays.
  screen->saveProduct(R"([{"productId":"900","categoryId":"C1","productName":"First"}])");
  // Both calls come from one thread with no wait between them, so the first import may still be
  // pending when the second is handed over.
  screen->saveProduct(R"([{"productId":"900","categoryId":"C1","productName":"Second"}])");
  ASSERT_TRUE(LoginViewController::waitForProductImports(60));
  auto again = ProductM::SR_findByAttribute("productId", pf::Value("900"), Wrapper::createLocalContext());
  ASSERT_TRUE(again && again->size() == 1u);
  EXPECT_EQ(again->front()->productName().string(), "Second");
}

// ---- Categories, member, station --------------------------------------------

TEST_F(LoginScreenTest, CategoriesAreReplacedAndAnsweredInOrder) {
  // The reply lists B before A and the answer gives A before B, so the order comes from sorting
  // and not from the reply.
  const std::string answer = screen->saveAndLoadCategory(
      R"({"resCode":0,"resData":[{"categoryId":"B","categoryName":"Beans"},{"categoryId":"A","categoryName":"Apples"}]})");
  // Both sides are parsed, so the order of the keys in the text plays no part.
  EXPECT_EQ(json(answer), json(R"({"data":[{"categoryId":"A","categoryName":"Apples"},{"categoryId":"B","categoryName":"Beans"}]})"));
  EXPECT_EQ(json(screen->fetchCategory()).get("data"), json(answer).get("data"));
  // The shared lx_Category instance has to hold the same sorted list, as PCategory objects rather
  // than dictionaries.
  pf::Value records = lx_Category::getInstance()->categoryArray();
  ASSERT_EQ(records.count(), 2u);
  auto first = records.at(0).objectAs<PCategory>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->categoryId.string(), "A");

  // A refused reply leaves no categories at all.
  EXPECT_EQ(screen->saveAndLoadCategory(R"({"resCode":1,"resData":[{"categoryId":"C"}]})"), R"({"data":[]})");
  // The refused reply carried a category C, yet neither it nor the earlier A and B may remain, in
  // the shared instance or in the database.
  EXPECT_EQ(lx_Category::getInstance()->categoryArray().count(), 0u);
  EXPECT_EQ(CategoryM::fetchAllDataFromDB().count(), 0u);
}

TEST_F(LoginScreenTest, EachSignInReplacesTheStoredMemberAndStation) {
  // Two sign-ins in a row with different numbers: had the second been added beside the first, the
  // counts below would be 2.
  screen->saveUserInfo(R"({"resCode":0,"resData":{"memberno":"88001","name":"One"}})");
  screen->saveUserInfo(R"({"resCode":0,"resData":{"memberno":"88002","name":"Two"}})");
  screen->saveStationInfo(R"({"resCode":0,"resData":{"stockistNo":"ST0001"}})");
  screen->saveStationInfo(R"({"resCode":0,"resData":{"stockistNo":"ST0002"}})");

  auto context = Wrapper::createLocalContext();
  auto members = MemberM::SR_findAllInContext(context);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ(members->front()->memberno().string(), "88002");
  EXPECT_EQ(json(screen->getUserInfo(std::nullopt)).get("name").string(), "Two");
  auto stations = WorkStationM::SR_findAllInContext(context);
  ASSERT_TRUE(stations);
  ASSERT_EQ(stations->size(), 1u);
  EXPECT_EQ(json(screen->getStationInfo()).get("stockistNo").string(), "ST0002");
}

// ---- Signed-in state and the time stamp ---------------------------------------

TEST_F(LoginScreenTest, SignedInStateGoesToToolsAndTheCrashReporter) {
  EXPECT_EQ(screen->getLoginInfo(), std::nullopt);
  // Of the four members only token, userId and userType come back; "extra" is dropped.
  screen->saveLoginInfo(R"({"token":"t0k","userId":"u1","userType":"2","extra":1})");
  EXPECT_EQ(json(screen->getLoginInfo().value_or("")),
            json(R"({"token":"t0k","userId":"u1","userType":"2"})"));
  screen->saveLoginUser("88001");
  EXPECT_EQ(Tools::getLoginUser().string(), "88001");
  // One saveLoginUser call feeds two places, the account in Tools and the user id of the zod
  // model, and they have to agree.
  EXPECT_EQ(zod::ZodModelBase::getDefualtAnaModel().userid(), "88001");
  screen->setLoginType(1);
  EXPECT_EQ(screen->getLoginType(), 1);
}

TEST_F(LoginScreenTest, ProductListStampDefaultsToZero) {
  struct Case {
    std::optional<std::string> stored;
    const char* answer;
  };
  EXPECT_EQ(screen->getProductListTS(), "0");  // a fresh installation
  // The cases run in this order on one screen. The blank stamp follows a real one, so "0" also
  // shows that the old value is gone. "abc" comes back unchanged: the text is not checked for
  // being a number.
  for (const Case& c : {Case{"1700000000", "1700000000"}, Case{"  ", "0"}, Case{"", "0"},
                        Case{std::nullopt, "0"}, Case{"abc", "abc"}}) {
    screen->setProductListTS(c.stored);
    EXPECT_EQ(screen->getProductListTS(), c.answer) << c.stored.value_or("(none)");
  }
  // Kept in the defaults file for the next launch.
  screen->setProductListTS("42");
  // A second UserDefaults object opened on the same path reads what is in the file, so the stamp
  // must have been written out by now, not just kept in memory.
  pf::UserDefaults reread(pf::UserDefaults::standard().path());
  EXPECT_EQ(reread.stringForKey("TS"), "42");
}

// ---- The page: `native`, `login` and the remembered password -------------------

TEST_F(LoginScreenTest, LoginExistsOnlyOnceThePageHasLoaded) {
  auto shown = show<LoginViewController>();
  // The page's first script stored this text while loading: `native` was there already, `login`
  // was not, so a page cannot call login from a script that runs during loading.
  EXPECT_EQ(eval(*shown, "early"), "object,undefined");
  EXPECT_EQ(eval(*shown, "typeof login"), "function");
  EXPECT_EQ(eval(*shown, "typeof native.saveUserNameAndPwd + typeof native.checkstock"),
            "functionfunction");
}

// Six UTF-16 units give the station shell, any other length the dealer shell; the content does not
// matter. Three emoji are surrogate pairs, 3 x 2 = 6 units although they are 12 bytes in UTF-8,
// and the six Chinese characters are 6 units in 18 bytes. Counting bytes or code points would get
// one of these wrong.
TEST_F(LoginScreenTest, LoginBuildsTheTabShellOfTheRoleByUtf16Length) {
  ScopedShell shell;
  auto shown = show<LoginViewController>();
  const std::vector<std::string> station = {"StationBulletinController", "StationPurchaseController",
                                            "BaseOrderViewController", "StationMineController"};
  const std::vector<std::string> dealer = {"DealerBulletinController", "DealerPurchaseController",
                                           "BaseOrderViewController", "DealerMineController"};
  struct Case {
    const char* call;
    bool station;
  };
  const Case cases[] = {
      {"login('123456')", true},
      {"login('12345')", false},
      {"login('1234567')", false},
      {"login('')", false},
      {"login()", false},
      {"login('dealer')", true},        // six letters: any six units
      {"login('服务站编号一')", true},  // six characters of three bytes each
      {"login('\\ud83d\\ude00\\ud83d\\ude00\\ud83d\\ude00')", true},  // 3 emoji, 6 units
      {"login(123456)", true},          // the script's ToString
  };
  std::shared_ptr<ui::TKTabBarController> last;
  for (const Case& c : cases) {
    // The old root is noted before the call, so that waitForTabs can tell the new shell from the
    // one already in place.
    const auto before = shell.root();
    eval(*shown, c.call);
    auto tabs = shell.waitForTabs(before);
    ASSERT_TRUE(tabs) << c.call;
    EXPECT_EQ(ScopedShell::screens(*tabs), c.station ? station : dealer) << c.call;
    // Every call builds a new shell of new screens.
    if (last) {
      EXPECT_NE(tabs, last) << c.call;
      // Tab 2 is the one class both roles share, so this is where a reused screen would show.
      EXPECT_NE(tabs->viewControllers()[2], last->viewControllers()[2]) << c.call;
    }
    // Keeping the previous shell alive also means that a new one cannot be given its address, so
    // differing pointers do prove different objects.
    last = tabs;
  }
}

TEST_F(LoginScreenTest, RememberedPasswordIsAKeychainItemGivenOnlyToTheLoginPage) {
  auto shown = show<LoginViewController>();
  EXPECT_EQ(eval(*shown, "native.loadUserNameAndPwd()"), "{}");
  eval(*shown, "native.saveUserNameAndPwd('alice', 's3cret-pw')");
  EXPECT_EQ(json(eval(*shown, "native.loadUserNameAndPwd()")),
            json(R"({"userName":"alice","passWord":"s3cret-pw"})"));

  // Not in the defaults file; a private keychain file holds it.
  auto& defaults = pf::UserDefaults::standard();
  EXPECT_EQ(defaults.stringForKey("userName"), "alice");
  // The name and the password are kept apart: the defaults hold only the name, and the search
  // below covers the whole file, under whatever key the password might have been written.
  EXPECT_TRUE(defaults.objectForKey("passWord").isNil());
  EXPECT_EQ(pf::testing::readFile(defaults.path()).find("s3cret-pw"), std::string::npos);
  const std::string chain = pf::sandbox::libraryDirectory() + "/Keychains";
  ASSERT_TRUE(std::filesystem::is_directory(chain));
  struct stat st {};
  ASSERT_EQ(::stat(chain.c_str(), &st), 0);
  // The mask leaves just the permission bits; 0700 lets the owner in and nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Forgetting the password keeps the name.
  eval(*shown, "native.saveUserNameAndPwd('bob', null)");
  EXPECT_EQ(eval(*shown, "native.loadUserNameAndPwd()"), R"({"userName":"bob"})");
  // The password is stored again so that the next page has something to be refused; after the null
  // above, a missing password would prove nothing.
  eval(*shown, "native.saveUserNameAndPwd('bob', 'again')");

  // Another page in the same screen gets the name only.
  writePage("other.html", "<html><body>other</body></html>");
  // Loading a page replaces the script context. Until a new one is there, eval could still reach
  // the login page, which does get the password.
  auto before = shown->context();
  shown->webOne()->loadRequest(pf::net::URLRequest(pf::URL::fileURL(bundle() + "/HTML/html/other.html")));
  ASSERT_TRUE(until([&] { return shown->context() && shown->context() != before; }));
  EXPECT_EQ(eval(*shown, "native.loadUserNameAndPwd()"), R"({"userName":"bob"})");
}

TEST_F(LoginScreenTest, APasswordLeftInTheDefaultsMovesIntoTheKeychain) {
  auto& defaults = pf::UserDefaults::standard();
  defaults.setString("userName", "carol");
  defaults.setString("passWord", "old-pw");
  // Puts the old password into the file itself, so that its absence from the file later shows a
  // real removal.
  defaults.synchronize();
  auto shown = show<LoginViewController>();
  EXPECT_EQ(json(eval(*shown, "native.loadUserNameAndPwd()")),
            json(R"({"userName":"carol","passWord":"old-pw"})"));
  EXPECT_TRUE(defaults.objectForKey("passWord").isNil());
  EXPECT_EQ(pf::testing::readFile(defaults.path()).find("old-pw"), std::string::npos);
  // The defaults entry is gone by now, so this second answer has to come from the keychain.
  EXPECT_EQ(json(eval(*shown, "native.loadUserNameAndPwd()")).get("passWord").string(), "old-pw");
}

}  // namespace
}  // namespace screens_test
