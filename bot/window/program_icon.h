// The program's icon, drawn at run time so the program carries no image files: a green
// speech bubble with a white "V" on it. Needs a QGuiApplication.
#pragma once

#include <QIcon>

namespace bot {

QIcon MakeProgramIcon();

}  // namespace bot
