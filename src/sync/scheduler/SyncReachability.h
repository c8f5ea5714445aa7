#pragma once
// Whether the network is reachable, and over Wi-Fi, with a notice when it becomes reachable.
// Backed by QNetworkInformation (NetworkManager where present), loaded by the first
// startMonitoring; until then, or with no backend, the network counts as reachable and not Wi-Fi.
// Tests replace the answers with setOverride and announce a change with reportChange.
//
// Thread rules: main thread.
#include <QObject>

#include <optional>

class SyncReachability : public QObject {
    Q_OBJECT
public:
    struct Status {
        bool reachable = true;
        bool viaWifi = false;
    };

    static SyncReachability& shared();

    // Loads the backend once; false (and one log line) without one.
    bool startMonitoring();
    bool isMonitoring() const { return m_started; }
    // Tests: as before the first startMonitoring (a loaded backend stays loaded, unheard).
    void stopMonitoringForTesting();
    Status status() const;
    // Tests: fixed answers instead of the backend's; nullopt puts the backend back.
    void setOverride(std::optional<Status> status);
    // Announces the current status (tests, after setOverride).
    void reportChange() { emit statusChanged(status()); }

signals:
    void statusChanged(SyncReachability::Status status);

private:
    SyncReachability() = default;
    void backendChanged();

    bool m_started = false;
    std::optional<Status> m_override;
};
