#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace Updates {

/// Where updates come from and what they must carry. The build settings by default;
/// tests point it at local servers, throw-away keys and temporary trees.
struct Config {
    QString appId;            ///< the identity every update must carry
    QUrl downloadServer;      ///< base address: download/latest.json, download/linux/<file>
    QUrl githubApi;           ///< base address of the REST API
    QUrl githubWeb;           ///< web address; release downloads must be on its host
    QString repository;       ///< "owner/name"
    QByteArray publicKey;     ///< minisign public key (base64 line or whole key file); empty: nothing installs
    QString installRoot;      ///< the tree to replace; empty: the tree the running binary belongs to
    QString tempDir;          ///< where download folders go; empty: the system's temporary folder
    int requestTimeoutMs = 10000;

    /// The build settings.
    static Config fromBuild();

    /// The web page of the project's latest release.
    QUrl releasesURL() const;
    /// The folder download folders are made in.
    QString temporaryDirectory() const;
};

} // namespace Updates
