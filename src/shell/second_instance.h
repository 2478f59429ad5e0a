// What the running instance does with a second start's hand-over.
#pragma once

#include <string>
#include <vector>

namespace pq::shell {

// Prints "新实例参数: <list>" and emits "second-instance" with the list. The window is
// left as it is; the page decides.
void handle_second_instance(const std::vector<std::string>& args, const std::string& cwd);

// Both stages of a hand-over in their order: the URL-scheme stage, then the above.
// This is the handler to give claim_single_instance.
void on_second_instance(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace pq::shell
