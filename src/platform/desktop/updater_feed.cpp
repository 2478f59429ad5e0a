/*
 * Turns the text of an update feed into an Update for one target. The version can be read on its
 * own through read_feed and feed_version, and parse_feed builds on the same two before it looks
 * for the package. Required fields that are missing or not strings are errors, while unusable
 * optional ones are left at their defaults.
 */
#include "platform/desktop/updater_feed.h"

namespace pq::platform::updater {

using nlohmann::json;

Result<json> read_feed(const std::string& body) {
  // With exceptions turned off, bad input yields a discarded value, which has to be tested before
  // any other use.
  json feed = json::parse(body, nullptr, false);
  if (feed.is_discarded()) return fail("the update feed is not JSON");
  if (!feed.is_object()) return fail("the update feed is not a JSON object");
  return feed;
}

Result<std::string> feed_version(const json& feed) {
  auto it = feed.find("version");
  if (it == feed.end() || !it->is_string()) return fail("the update feed has no version");
  return it->get<std::string>();
}

Result<Update> parse_feed(std::string_view body, const std::string& target) {
  auto feed = read_feed(std::string(body));
  if (!feed) return fail(feed.error());
  const json& f = feed.value();
  auto version = feed_version(f);
  if (!version) return fail(version.error());

  Update update;
  update.version = version.value();
  if (auto it = f.find("notes"); it != f.end() && it->is_string()) update.notes = it->get<std::string>();
  if (auto it = f.find("pub_date"); it != f.end() && it->is_string()) update.pub_date = it->get<std::string>();

  // The feed itself is the package entry unless it has "platforms". Once that key exists, only the
  // target's entry counts, and a url at the top level is no fallback. The pointer refers into
  // feed, which lives until the return.
  const json* entry = &f;
  if (auto platforms = f.find("platforms"); platforms != f.end()) {
    if (!platforms->is_object()) return fail("the update feed's platforms are not an object");
    auto it = platforms->find(target);
    if (it == platforms->end() || !it->is_object()) return fail("the update feed offers no package for " + target);
    entry = &*it;
  }
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string()) {
    return fail("the update feed's package for " + target + " lacks its url or signature");
  }
  update.url = url->get<std::string>();
  update.signature = signature->get<std::string>();
  return update;
}

}  // namespace pq::platform::updater
