// A Windows program on the cross-built libmosquitto, run under Wine by
// mqtt_smoke.sh: it connects to HOST:PORT (over TLS, the broker checked
// against CAFILE, when one is given), publishes MESSAGE on TOPIC with QoS 1,
// waits for the broker's acknowledgement and disconnects. The library's own
// thread runs the network loop, as a thread runs it in the console's client.
//   mqtt_smoke HOST PORT TOPIC MESSAGE [CAFILE]
// Exits 0 once the broker has the message, 1 with the library's reason when
// it does not.
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Far longer than a busy machine needs; a fault runs it out.
constexpr auto Patience = std::chrono::seconds(20);

struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    int connack = -1;  // the broker's answer to the connection, once it has come
    bool acknowledged = false;
    bool lost = false;
    std::string reason;  // why it was lost
};

Progress& progressOf(void* object) { return *static_cast<Progress*>(object); }

void onConnect(mosquitto*, void* object, int rc) {
    Progress& p = progressOf(object);
    std::lock_guard lock(p.mutex);
    p.connack = rc;
    p.changed.notify_all();
}

void onPublish(mosquitto*, void* object, int) {
    Progress& p = progressOf(object);
    std::lock_guard lock(p.mutex);
    p.acknowledged = true;
    p.changed.notify_all();
}

void lose(Progress& p, std::string reason) {
    std::lock_guard lock(p.mutex);
    if (!p.lost) p.reason = std::move(reason);
    p.lost = true;
    p.changed.notify_all();
}

void onDisconnect(mosquitto*, void* object, int rc) {
    lose(progressOf(object), mosquitto_strerror(rc));
}

// Why a connection failed (a certificate refused among them) is only
// logged, by the connect or by the network thread, which then tries again.
void onLog(mosquitto*, void* object, int level, const char* text) {
    if (level != MOSQ_LOG_ERR) return;
    std::fprintf(stderr, "mqtt_smoke: libmosquitto: %s\n", text);
    lose(progressOf(object), text);
}

int fail(const char* what, int rc) {
    std::fprintf(stderr, "mqtt_smoke: %s: %s\n", what, mosquitto_strerror(rc));
    return 1;
}

// Waits until `done` holds or the connection is lost; false if it did not come.
template <typename Done>
bool waitFor(Progress& p, Done done, const char* what) {
    std::unique_lock lock(p.mutex);
    if (!p.changed.wait_for(lock, Patience, [&] { return done() || p.lost; })) {
        std::fprintf(stderr, "mqtt_smoke: no %s within %lld s\n", what,
                     static_cast<long long>(Patience.count()));
        return false;
    }
    if (!done()) {
        std::fprintf(stderr, "mqtt_smoke: connection lost before the %s: %s\n", what,
                     p.reason.c_str());
        return false;
    }
    return true;
}

int run(mosquitto* mosq, Progress& progress, int argc, char** argv) {
    mosquitto_connect_callback_set(mosq, onConnect);
    mosquitto_publish_callback_set(mosq, onPublish);
    mosquitto_disconnect_callback_set(mosq, onDisconnect);
    mosquitto_log_callback_set(mosq, onLog);
    if (argc == 6) {
        // Not supported: the library was built without TLS.
        const int rc = mosquitto_tls_set(mosq, argv[5], nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return fail("TLS", rc);
    }
    int rc = mosquitto_connect(mosq, argv[1], std::atoi(argv[2]), 30);
    if (rc != MOSQ_ERR_SUCCESS) return fail("connect", rc);
    rc = mosquitto_loop_start(mosq);
    if (rc != MOSQ_ERR_SUCCESS) return fail("the network thread", rc);
    if (!waitFor(
            progress, [&] { return progress.connack >= 0; }, "answer to the connection"))
        return 1;
    if (progress.connack != 0) {
        std::fprintf(stderr, "mqtt_smoke: refused: %s\n",
                     mosquitto_connack_string(progress.connack));
        return 1;
    }
    const char* message = argv[4];
    rc = mosquitto_publish(mosq, nullptr, argv[3], static_cast<int>(std::strlen(message)), message,
                           1, false);
    if (rc != MOSQ_ERR_SUCCESS) return fail("publish", rc);
    return waitFor(
               progress, [&] { return progress.acknowledged; }, "acknowledgement")
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: mqtt_smoke HOST PORT TOPIC MESSAGE [CAFILE]\n");
        return 2;
    }
    mosquitto_lib_init();
    Progress progress;
    mosquitto* mosq = mosquitto_new(nullptr, true, &progress);
    if (mosq == nullptr) {
        std::fprintf(stderr, "mqtt_smoke: mosquitto_new failed\n");
        return 1;
    }
    const int status = run(mosq, progress, argc, argv);
    // The network thread ends once it has said goodbye, or given up trying
    // to connect again.
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();
    return status;
}
