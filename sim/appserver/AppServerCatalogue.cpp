#include "sim/appserver/AppServerCatalogue.h"

namespace sim::appserver_fixture {

// The tables are never destroyed: a stand-in thread may answer while the
// process exits.

const std::vector<Category>& categories() {
  static const auto& all = *new std::vector<Category>{
      {"1", "营养保健"},
      {"2", "美容护肤"},
      {"3", "家居用品"},
  };
  return all;
}

const std::vector<Product>& products() {
  static const auto& all = *new std::vector<Product>{
      {"1001", "SKU-1001", "N1001", "蛋白粉", "500g", "1", 10.456, 8},
      {"1002", "SKU-1002", "N1002", "维生素C片", "100片", "1", 12.5, 10},
      {"1003", "SKU-1003", "N1003", "洁面乳", "120ml", "2", 12.0, 9},
      {"1004", "SKU-1004", "N1004", "保湿霜", "50g", "2", 25.0, 20},
      {"1005", "SKU-1005", "N1005", "净水滤芯", "1个", "3", 99.9, 80},
  };
  return all;
}

const Package& package() {
  static const auto& p = *new Package{"2001", "营养套餐", 30.0, 25, {{"1001", 2}, {"1002", 1}}};
  return p;
}

const Product* product(const std::string& id) {
  for (const auto& p : products()) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

const std::string& catalogueTS() {
  static const auto& ts = *new std::string("1765584000");
  return ts;
}

const std::vector<User>& users() {
  static const auto& all = *new std::vector<User>{
      {"88000001", "dealer-pass", "M88000001", "2", false},
      {"ST0001", "station-pass", "S0001", "1", true},
  };
  return all;
}

const std::string& ewalletPassword() {
  static const auto& pwd = *new std::string("135790");
  return pwd;
}

}  // namespace sim::appserver_fixture
