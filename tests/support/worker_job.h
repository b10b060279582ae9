// One job through the worker executable, as the desktop side sends it: the
// job is written to `job_file`, the reply read back from `reply_file`.
// Test programs that use it get TARNSIGHT_EXE from the build.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "model/json_text.h"

namespace tarnsight::testing {

// The reply's value; null (with a test failure) when it is not JSON.
inline nlohmann::json run_worker_job(const std::filesystem::path& job_file,
                                     const std::filesystem::path& reply_file,
                                     const nlohmann::json& job) {
  std::ofstream(job_file) << job.dump();
  const std::string cmd = std::string("'") + TARNSIGHT_EXE + "' --engine-worker < '" +
                          job_file.string() + "' > '" + reply_file.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream reply(reply_file);
  std::stringstream text;
  text << reply.rdbuf();
  auto doc = parse_json_text(text.str());
  EXPECT_TRUE(doc) << text.str();
  return doc ? doc->value : nlohmann::json();
}

}  // namespace tarnsight::testing
