#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_core/api/api_client.hpp"
#include "client_core/api/normalize_pairing_code.hpp"
#include "client_core/api/validate_base_url.hpp"

namespace qx_remote_client_core::api {
namespace {

constexpr const char* https_required = "qx_remote API requires HTTPS except for loopback development";
constexpr const char* origin_only =
    "qx_remote control-plane URL must be an origin without credentials or path";
constexpr const char* unparseable = "invalid qx_remote control-plane URL";

TEST(ValidateBaseUrl, AcceptsOriginsAndStoresTheTrimmedText) {
  const std::pair<const char*, const char*> cases[] = {
      {"  https://cp.example.net//  ", "https://cp.example.net"},
      {"https://cp.example.net:8443/", "https://cp.example.net:8443"},
      {"http://localhost:8787", "http://localhost:8787"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"\thttp://[::1]:8787/\n", "http://[::1]:8787"},
      {"HTTPS://CP.Example.NET", "HTTPS://CP.Example.NET"},
  };
  for (const auto& [text, stored] : cases) {
    auto validated = validate_base_url(text);
    ASSERT_TRUE(validated) << text << ": " << validated.error().to_string();
    EXPECT_EQ(*validated, stored);
  }
}

TEST(ValidateBaseUrl, RefusesWithTheMessageOfTheFirstBrokenRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://192.168.1.10:8787", https_required},
      {"http://127.0.0.2", https_required},
      {"http://cp.example.net", https_required},
      {"ftp://cp.example.net", https_required},
      {"wss://cp.example.net", https_required},
      {"https://user@cp.example.net", origin_only},
      {"https://user:secret@cp.example.net", origin_only},
      {"https://cp.example.net/api", origin_only},
      {"https://cp.example.net?region=eu", origin_only},
      {"https://cp.example.net#top", origin_only},
      {"http://localhost/v1", origin_only},
      {"cp.example.net", unparseable},
      {"https://cp example.net", unparseable},
      {"https://", unparseable},
      {"", unparseable},
  };
  for (const auto& [text, message] : cases) {
    auto validated = validate_base_url(text);
    ASSERT_FALSE(validated) << text;
    EXPECT_EQ(validated.error().message(), message) << text;
  }
}

TEST(ValidateBaseUrl, ParserMessageIsTheCauseOfAnUnparseableUrl) {
  auto validated = validate_base_url("https://cp example.net");
  ASSERT_FALSE(validated);
  EXPECT_EQ(validated.error().causes().size(), 1u);
}

TEST(ApiClientConstruction, ReportsTheFirstInvalidOriginOrAnEmptyList) {
  const std::vector<std::string> mixed{"https://cp.example.net", "http://10.0.0.1", "ftp://x"};
  auto invalid = ApiClient::create(mixed, std::chrono::seconds(1));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), https_required);

  auto empty = ApiClient::create({}, std::chrono::seconds(1));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "qx_remote requires at least one control-plane endpoint");
}

TEST(ApiClientConstruction, ProductionUsesBothBuiltInOriginsPrimaryFirst) {
  auto client = ApiClient::production();
  ASSERT_TRUE(client) << client.error().to_string();
  EXPECT_EQ(client->endpoints().size(), 2u);
  EXPECT_EQ(client->endpoint_order(), (std::vector<std::size_t>{0, 1}));
}

TEST(EndpointOrder, LastAnsweringOriginComesFirstAndCopiesShareIt) {
  const std::vector<std::string> origins{"https://a.example.net", "https://b.example.net/",
                                         "https://c.example.net"};
  auto client = ApiClient::create(origins, std::chrono::seconds(1));
  ASSERT_TRUE(client);
  EXPECT_EQ(client->endpoints()[1], "https://b.example.net");
  const ApiClient copy = *client;
  EXPECT_EQ(copy.endpoint_order(), (std::vector<std::size_t>{0, 1, 2}));
  client->mark_active(2);
  EXPECT_EQ(copy.endpoint_order(), (std::vector<std::size_t>{2, 0, 1}));
  copy.mark_active(1);
  EXPECT_EQ(client->endpoint_order(), (std::vector<std::size_t>{1, 0, 2}));
  // An index beyond the list is clamped to the last origin.
  client->mark_active(9);
  EXPECT_EQ(client->endpoint_order(), (std::vector<std::size_t>{2, 0, 1}));
}

TEST(NormalizePairingCode, KeepsEightAsciiDigitsAfterDroppingUnicodeWhiteSpace) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"12345678", "12345678"},
      {" 1234 5678 ", "12345678"},
      {"1234\t56\r\n78", "12345678"},
      {"1234\u00A05678", "12345678"},  // no-break space
      {"\u3000"
       "1234\u202F5678\u2029",
       "12345678"},  // ideographic, narrow no-break, paragraph separator
      {"1234-5678", std::nullopt},
      {"1234567", std::nullopt},
      {"123456789", std::nullopt},
      {"ABC-123-456D", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17\uFF18", std::nullopt},  // full-width digits
      {"1234\u200B5678", std::nullopt},  // zero-width space is not white space
      {"1234\xC2"
       "5678",
       std::nullopt},  // broken UTF-8
  };
  for (const auto& [typed, code] : cases) EXPECT_EQ(normalize_pairing_code(typed), code) << typed;
}

}  // namespace
}  // namespace qx_remote_client_core::api
