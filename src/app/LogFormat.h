#pragma once

namespace dovarin {

// Log lines on standard error carry their time and category ("dovarin.net"), so a journal tells
// which part of the program wrote them and when. A QT_MESSAGE_PATTERN the user set still wins.
void useLogFormat();

} // namespace dovarin
