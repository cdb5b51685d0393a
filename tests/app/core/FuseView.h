// FuseView: a second view of a folder through bindfs (FUSE), another device for the same files, as a network share of a local folder would be.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace jobtest {

// Mounts folder at mountPoint (an empty folder) with bindfs and the options
// given ("-o ro"), and unmounts it when it goes. Mounted() is false, with the
// reason in WhyNot(), where bindfs or FUSE is missing or the mount is refused.
class FuseView {
public:
    FuseView(const std::string& folder, const std::string& mountPoint, const std::string& options = "")
        : m_mountPoint(mountPoint)
    {
        if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
            m_whyNot = "bindfs is not installed";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_whyNot = "/dev/fuse is missing or not usable";
            return;
        }
        const std::string command = "bindfs " + options + " '" + folder + "' '" + mountPoint + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            m_whyNot = "bindfs could not mount a view here";
            return;
        }
        struct stat a {}, b {};
        m_mounted = ::stat(folder.c_str(), &a) == 0 && ::stat(mountPoint.c_str(), &b) == 0 && a.st_dev != b.st_dev;
        if (!m_mounted)
            m_whyNot = "the view has the folder's own device";
    }
    ~FuseView()
    {
        if (m_mounted)
            (void)std::system(("fusermount -u '" + m_mountPoint + "' 2>/dev/null").c_str());
    }
    FuseView(const FuseView&) = delete;
    FuseView& operator=(const FuseView&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& WhyNot() const { return m_whyNot; }

private:
    std::string m_mountPoint;
    std::string m_whyNot;
    bool m_mounted = false;
};

}  // namespace jobtest
