#include "updater/updater.hpp"

#include <gtest/gtest.h>

namespace mh::updater {
namespace {

TEST(UpdateAddress, HttpsIsAlwaysTaken) {
  for (const char* url : {"https://updates.morvenhald.com/launcher/latest.json",
                          "HTTPS://updates.morvenhald.com/p", "https://127.0.0.1:8443/p"}) {
    EXPECT_TRUE(check_address(url, false)) << url;
    EXPECT_TRUE(check_address(url, true)) << url;
  }
}

TEST(UpdateAddress, PlainHttpOnlyToLoopbackAndOnlyWhenAllowed) {
  for (const char* url : {"http://127.0.0.1:9000/p", "http://localhost/p", "http://[::1]:80/p",
                          "http://LOCALHOST:1/p"}) {
    EXPECT_TRUE(check_address(url, true)) << url;
    EXPECT_FALSE(check_address(url, false)) << url;
  }
  for (const char* url :
       {"http://updates.morvenhald.com/p", "http://127.0.0.2/p",
        "http://localhost.morvenhald.com/p", "http://127.0.0.1@evil.example/p", "http://[::1/p"}) {
    EXPECT_FALSE(check_address(url, true)) << url;
  }
}

TEST(UpdateAddress, OtherSchemesAndBrokenAddressesAreRefused) {
  for (const char* url :
       {"", "ftp://127.0.0.1/p", "file:///usr/bin/morvenhald-launcher", "updates.morvenhald.com/p",
        "https://", "https:///p", "https://user@updates.morvenhald.com/p"}) {
    EXPECT_FALSE(check_address(url, true)) << url;
  }
  EXPECT_EQ(check_address("http://updates.morvenhald.com/p", true).error(),
            "refusing the plain http address http://updates.morvenhald.com/p: https is required");
}

TEST(UpdaterConfig, UnusableSettingsKeepTheUpdaterFromBeingBuilt) {
  const std::string key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUJFNkE0QUQ0NzM0RTE0OApSV1JJNFRSSHJhVG02"
      "OER2TGJlTHM1KzhyMEovbzZPZDZZenN6cERRNzg3RFh2SHJJZWtmcy9DaAo=";
  UpdaterConfig config{.endpoint = "https://updates.morvenhald.com/launcher/latest.json",
                       .pubkey = key,
                       .running_version = "0.4.9"};
  EXPECT_TRUE(Updater::make(config));
  auto broken = config;
  broken.endpoint = "http://updates.morvenhald.com/launcher/latest.json";
  EXPECT_FALSE(Updater::make(broken));
  broken = config;
  broken.pubkey = key.substr(0, 100);
  EXPECT_FALSE(Updater::make(broken));
  broken = config;
  broken.running_version = "0.4";
  EXPECT_FALSE(Updater::make(broken));
}

}  // namespace
}  // namespace mh::updater
