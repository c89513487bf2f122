// The results of `ev40 test` as JUnit XML, the form CI systems read: one testsuite, one
// testcase per script with its host time, its virtual time as a property, and a <failure>
// with the message when it failed.
#pragma once

#include <string>
#include <vector>

#include "front/scripts/script_test.h"

namespace ev40 {

std::string junit_xml(const std::vector<ScriptTestResult>& results);

}  // namespace ev40
