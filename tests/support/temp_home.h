#pragma once
// TempHome: a fresh temporary directory that is the tool's home (TDTOOL_HOME) while the object
// lives. The previous TDTOOL_HOME is restored and the directory removed with everything in it
// by the destructor. Meant for one test at a time on the test's thread.
//
//   TempHome home;                                  // settings now go to home.Path()/tdtool.ini
//   std::string log = home.File("AppDown.log");
#include <optional>
#include <string>

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // Empty when the directory could not be made.
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::optional<std::string> previous_;
};
