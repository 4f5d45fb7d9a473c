// The version a program compiles with (QVDjnlVersion.h), the version of the
// library it runs with (QVDjnlLibraryVersion, qvdjnl_version) and the CMake
// project version (QV_PROJECT_VERSION, from the build) are one version.
#include <QVDjnlVersion.h>
#include <qvdjnl_c.h>

#include <gtest/gtest.h>

#include <string>

#ifndef QV_PROJECT_VERSION
#error "the build defines QV_PROJECT_VERSION (the CMake project version)"
#endif

TEST(QVDjnlVersion, HeaderIsTheProjectVersion) {
    EXPECT_STREQ(QVDJNL_VERSION_STRING, QV_PROJECT_VERSION);
    const std::string parts = std::to_string(QVDJNL_VERSION_MAJOR) + "." + std::to_string(QVDJNL_VERSION_MINOR) +
                              "." + std::to_string(QVDJNL_VERSION_PATCH);
    EXPECT_EQ(parts, QVDJNL_VERSION_STRING);
}

TEST(QVDjnlVersion, LibraryAndCInterfaceTellTheHeadersVersion) {
    ASSERT_NE(QVDjnlLibraryVersion(), nullptr);
    EXPECT_STREQ(QVDjnlLibraryVersion(), QVDJNL_VERSION_STRING);
    // The same static string, not merely an equal one.
    EXPECT_EQ(static_cast<const void*>(qvdjnl_version()), static_cast<const void*>(QVDjnlLibraryVersion()));
}
