// The program's icon, drawn from packaging/padwise.svg (compiled in as a Qt resource).
#pragma once

#include <QIcon>

namespace pw {

QIcon PadwiseIcon();

}  // namespace pw
