#pragma once

// Driver of cameras that speak ONVIF web services. At construction it reads the
// camera's clock (unauthenticated), then probes the device through its services (or
// capabilities), media profiles (Media2 first, Media1 as fall-back), video source,
// PTZ node, presets and status; a request made meanwhile is held and sent once the
// driver is ready. It pans, tilts and zooms continuously, relatively and absolutely,
// centres on a click, manages presets and drives the focus through the imaging
// service. What the probe found can be exported and handed to a new driver, which is
// then ready after the clock request alone.

#include "domparser.h"
#include "nativeptzinterface.h"

#include <QDateTime>
#include <QHash>
#include <QUrl>

#include <optional>

class Onvif : public NativePTZInterface
{
    Q_OBJECT

public:
    struct PendingRequest
    {
        QString type;
        bool zoomOnly = false;
        float x = 0, y = 0, z = 0;
        int frameWidth = -1, frameHeight = -1, channel = 1, areaWidth = -1, areaHeight = -1;
    };

    Onvif(QString protocol, QString ip, QString port, QString user, QString password, QString panTiltFactor,
          QString zoomFactor, QString channel, int probe, bool debug);
    ~Onvif() override;

    int do_PTZ(QString type, bool zoomOnly, float x, float y, float z, int frameWidth, int frameHeight,
               int channel, int areaWidth, int areaHeight) override;
    int do_Preset(QString action, QString tokenOrName, QString profileToken) override;
    bool hasPtz() override;
    bool hasImaging() override;
    bool supportsFocus() override { return hasImaging(); }
    bool setFocusMode(int mode) override;
    bool focusOnePush() override;
    bool focusContinuous(int direction, float speed) override;
    bool focusStop() override;
    bool focusStep(int direction, float step) override;
    bool getFocusStatus() override;
    QString capabilities() override;
    bool reportsJobErrors() const override { return true; }
    bool loadProbeCache(QJsonObject cache, QString* error) override;
    QJsonObject exportProbeCache() override;
    bool validateProbeCache(const QJsonObject& cache, QString* error) const;

    void get_onvif_action(const QString& address, const QString& action);
    void action(const QString& command, const QString& token);
    void PTZ_action(const QString& command, QString profileToken, const QString& x, const QString& y,
                    const QString& z);
    void PTZ_preset_action(const QString& action, const QString& profileToken, const QString& tokenOrName);

    // Service addressing and media choice.
    bool hasMedia1() const;
    bool hasMedia2() const;
    QString mediaServiceUrl() const;
    QString ptzServiceUrl() const;
    QString imagingServiceUrl() const;
    QString normalizeServiceUrl(const QString& address) const;
    bool needsHostRewrite(const QUrl& advertised) const;
    int preferredMediaFlavor() const;
    QString mediaNamespace() const;
    QString mediaFlavorName() const;
    QString mediaFlavorKey() const;
    void setMediaFlavorFromString(const QString& text);
    bool canFallBackToMedia1(const QString& reply) const;
    bool hasVideoSourceToken() const;
    void parseAndStoreVideoSourceToken(const QString& reply);
    QString defaultVideoSourceToken() const;
    QString commandLabel(const QString& action) const;
    static QString stripProbePrefix(const QString& label);
    QString deviceServiceUrl() const;

    // State for hosts and tests.
    bool isInitialized() const { return initialized; }
    bool isProbing() const { return probing; }
    int probeStep() const { return probe_step; }
    int mediaFlavor() const { return media_flavor; }
    bool isProfilesReady() const { return profiles_ready; }
    bool isPtzReady() const { return ptz_ready; }
    Onvif_ptz* getPtzConfig() const { return ptz_config; }
    QHash<QString, QString> services() const { return services_dictionnary; }
    QString videoSourceToken() const { return video_source_token; }
    QString cameraUtc() const { return camera_utc; }
    bool hasPendingRequest() const { return pending_request.has_value(); }

public slots:
    void stop_false_clic();
    void handle_response(int status, QString command, QString response);

private:
    bool ready() const { return initialized && (!probe_enabled || auth_ok); }
    QString createdTime() const;
    void sendSoap(const QString& url, const QString& actionUri, const QString& body, const QString& urlLine,
                  const QString& label);
    void sendGetSystemDateAndTime();
    void applyCachedStateAsReady();
    void selectMediaService();
    void requestVideoSourcesIfNeeded();
    void flushPendingRequest();
    void failChain();
    void reportInit(const char* command);
    QString firstProfile() const;
    QString firstNode() const;
    void chainStep(const QString& action, const QString& response);
    void directDispatch(const QString& action, const QString& response);
    // Clears the model's flags and arms a click's stop; 2 when a zero-speed move ended.
    int settlePtzCommand();
    void ptzReply(const QString& action, const QString& response, bool jobFailed);
    void publishPresets();
    void storeServices(const QHash<QString, QString>& table, bool deviceFromConfig);

    bool sendFocusContinuous(int direction, float speed);
    bool sendFocusStep(int direction, float step);
    bool sendFocusStop();
    bool sendFocusGetStatus();
    bool sendFocusSetMode(int mode);
    bool sendFocusOnePush();
    void requestFocusMoveOptions();
    void parseFocusMoveOptions(const QString& reply);
    // The video-source token for an imaging request; empty after reporting the failure.
    QString imagingToken(const QString& failLabel, const QString& builder);
    bool sendImaging(const char* operation, const QString& body, const QString& label, const QString& urlLine,
                     bool userCommand);
    bool queueFocus(const QString& type, float x, const QString& message);

    QString camera_utc;
    QHash<QString, QString> services_dictionnary;
    Onvif_ptz* ptz_config = nullptr;
    DomParser* parser = nullptr;
    bool profiles_ready = false;
    bool ptz_ready = false;
    bool click_stop_pending = false;
    QDateTime clock_sync_local;
    int probe_step = 1;
    bool probing = true;
    bool probe_enabled = true;
    bool auth_ok = false;
    bool initialized = false;
    bool user_command_sent = false;
    std::optional<PendingRequest> pending_request;
    QString pending_preset_action, pending_preset_token, pending_preset_name;
    bool presets_requested = false;
    QString presets_profile_token;
    bool cache_loaded = false;
    QString profile_token;
    QString video_source_token;
    float x_max = 1, y_max = 1, z_max = 1;
    bool focus_move_options_requested = false;
    bool focus_move_options_valid = false;
    float focus_distance_min = 0, focus_distance_max = 0;
    int media_flavor = 0;
    bool media2_fallback = false;
};
