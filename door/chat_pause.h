// The sysop chat and the pause prompt, both built on the input poll.
#pragma once

#include "pc/core/pstring.h"

void SysopChat();
bool WrapChatLine(pc::Text255& line);
void Pause();
