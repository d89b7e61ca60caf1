// A presenter to try pivra without the real one:
//   oxa_sim_presenter [--port N] [--close | --silent] [--reply TEXT]
// Answers every measure request with a hello and a measurement that repeats
// the request's options, or with TEXT when given.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <cstdio>

#include "simpresenter.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated presenter for pivra on 127.0.0.1"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (12001)."),
                                        QStringLiteral("port"), QStringLiteral("12001"));
    const QCommandLineOption closeOption(QStringLiteral("close"), QStringLiteral("Close each connection at once."));
    const QCommandLineOption silentOption(QStringLiteral("silent"), QStringLiteral("Never answer."));
    const QCommandLineOption replyOption(QStringLiteral("reply"), QStringLiteral("Send TEXT as the answer."),
                                         QStringLiteral("text"));
    parser.addOptions({portOption, closeOption, silentOption, replyOption});
    parser.process(app);

    sim::SimPresenter presenter;
    // If both --close and --silent are given, --close wins.
    if (parser.isSet(closeOption))
        presenter.setBehaviour(sim::SimPresenter::Behaviour::CloseOnConnect);
    else if (parser.isSet(silentOption))
        presenter.setBehaviour(sim::SimPresenter::Behaviour::Silent);
    if (parser.isSet(replyOption)) {
        // The fixed text goes out once per measure request, with no pause and no added newline.
        presenter.setReply({{parser.value(replyOption).toUtf8(), 0}});
    } else {
        // The responder copies integration_time, repeat_count and auto from the request in the
        // order they appear. For example, integration_time="100" repeat_count="3" yields
        // <measurement integration_time="100" repeat_count="3"> with a fixed lux value. The hello
        // goes out at once, and the measurement follows 200 ms later as a separate write.
        presenter.setResponder([](const QByteArray& request) {
            const QRegularExpression attr(QStringLiteral("(integration_time|repeat_count|auto)=\"([^\"]*)\""));
            QString attributes;
            auto it = attr.globalMatch(QString::fromUtf8(request));
            while (it.hasNext()) {
                const auto m = it.next();
                attributes += QStringLiteral(" %1=\"%2\"").arg(m.captured(1), m.captured(2));
            }
            const QString measurement =
                QStringLiteral("<measurement%1><value unit=\"lx\">1234.5</value></measurement>").arg(attributes);
            return sim::SimPresenter::Script{{QByteArrayLiteral("<hello version=\"1\"/>\n"), 0},
                                             {measurement.toUtf8(), 200}};
        });
    }
    bool ok = false;
    // A non-numeric port fails toUInt, and values above 65535 are rejected before the narrowing
    // cast.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535 || !presenter.listen(static_cast<quint16>(port))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%s\n", qPrintable(parser.value(portOption)));
        return 1;
    }
    // Each request is printed and flushed so that a watching process sees it at once.
    QObject::connect(&presenter, &sim::SimPresenter::requestReceived, [](const QByteArray& request) {
        std::printf("received %s\n", request.constData());
        std::fflush(stdout);
    });
    // The port is printed only after listen succeeds.
    std::printf("presenter listening on 127.0.0.1:%u\n", presenter.port());
    std::fflush(stdout);
    return QCoreApplication::exec();
}
