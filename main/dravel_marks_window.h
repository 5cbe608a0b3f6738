// The form DRAVEL_MARKS in a window, put together once for the executable
// DRAVEL_MARKS and for the module DRAVEL_MARKS.so that offers the form to
// other programs of the system: the program on the Qt form runtime, the data
// files where the environment names them (a database's tables, or the files
// under the drive: platform/files/store_location.h), the process's shared areas
// (so L-LINK is the caller's, its LK-USUARIO the operator's name), and the
// forms of other modules loaded from the module folder.
//
// Threading: the GUI thread of the process's QApplication.
#ifndef MAIN_DRAVEL_MARKS_WINDOW_H_
#define MAIN_DRAVEL_MARKS_WINDOW_H_

#include <iosfwd>
#include <memory>

#include "platform/qt/form_instance.h"

class QWidget;

namespace dravel {

// The form over `parent` (null for none), built and not shown; failure
// reports go to `diagnostics`. Throws when it cannot be made (a
// VANTREXO_DATABASE that cannot be read as a connection string, say).
std::unique_ptr<vantrexo::qt::FormInstance> make_dravel_marks_window(QWidget* parent,
                                                                     std::ostream& diagnostics);

}  // namespace dravel

#endif  // MAIN_DRAVEL_MARKS_WINDOW_H_
