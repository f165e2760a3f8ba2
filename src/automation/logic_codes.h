// The three six-digit codes that arm/disarm actions of logic rules must carry, from the setting
// MESHHUBD_LOGIC_CODES ("code1,code2,code3"; the second is the logic duress code). Read once; never logged.
// Unset or malformed, there are no codes and no arm/disarm action can be added with command 2000.
#pragma once
#include <optional>
#include <string>

// True when the codes are configured.
bool logic_ActionCodesSet();
// True when text is one of the three codes.
bool logic_IsActionCode(const char *text);
// The duress code (the second one), when the codes are configured.
std::optional<std::string> logic_DuressCode();
// Tests only: codes as given ("a,b,c"), or none with nullptr.
void logic_SetActionCodesForTest(const char *setting);
