#pragma once

#include <QString>

namespace vexlin {

/// The content the text area shows at start-up.
QString new_year_message();

/// The December notice shown one second after start-up.
QString december_notice_title();
QString december_notice_message();

}  // namespace vexlin
