// The app-server stand-in's fixture: a few categories, products whose prices
// need rounding (10.456) or one decimal (12.5) or none (12.0), one package,
// one dealer, one service station (a six-character user, which the login
// page's role rule takes for a station) and their details.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim::appserver_fixture {

struct Category {
  std::string id;
  std::string name;
};

struct Product {
  std::string id;
  std::string sku;
  std::string no;
  std::string name;
  std::string specification;
  std::string categoryId;
  double price = 0;
  std::int64_t pv = 0;
};

struct Package {
  std::string no;
  std::string name;
  double fee = 0;
  std::int64_t pv = 0;
  std::vector<std::pair<std::string, std::int64_t>> components;  // product id, count
};

const std::vector<Category>& categories();
const std::vector<Product>& products();
const Package& package();
// Null when the id is unknown.
const Product* product(const std::string& id);
// The time stamp of the catalogue: a product download with an older stamp
// (or none) gets every product, one with this stamp or a newer one none.
const std::string& catalogueTS();

struct User {
  std::string name;
  std::string password;
  std::string userId;
  std::string userType;  // "1" station, "2" dealer
  bool station = false;
};
const std::vector<User>& users();

// The e-wallet password the e-wallet route accepts.
const std::string& ewalletPassword();

}  // namespace sim::appserver_fixture
