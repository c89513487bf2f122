// The results of `ev40 test` as JUnit XML, the form CI systems read: one testsuite (named after
// the shard, so that the reports of a suite's shards merge), one testcase per script with its
// host time, its virtual time as a property, a <failure> with the message and the virtual time
// it came at, and the console's last lines as <system-out>.
#pragma once

#include <string>
#include <vector>

#include "front/scripts/script_test.h"

namespace ev40 {

std::string junit_xml(const std::vector<ScriptTestResult>& results, const std::string& suite = "ev40");

}  // namespace ev40
