// Curve files from untrusted input: the check and the table loader must not
// crash or loop, and a curve the check accepts must answer finite values
// within its output span, at its points, between them and beyond its ends.
#include "VNCalibrationCurve.h"
#include "VNProfile.h"
#include "fuzzsupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size > 8192)
        return 0;
    vnfuzz::setUp();
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("curve.dat"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QVector<VNPoint> points;
    QString error;
    if (!VNModel::VNCalibrationCurve::checkFile(path, nullptr, &error, &points)) {
        if (error.isEmpty())
            std::abort(); // a refusal always says why
        return 0;
    }
    VNModel::VNProfile table(nullptr, nullptr, nullptr, VNModel::INTERPOLATION_LINEAR, QString());
    if (!table.loadFile(path) || table.getCount() != unsigned(points.size()))
        std::abort();
    double low = points.first().y;
    double high = low;
    for (const VNPoint& p : points) {
        low = std::min(low, p.y);
        high = std::max(high, p.y);
    }
    auto inSpan = [&](double x) {
        const double y = table.getValue(x);
        const double slack = 1e-12 * std::max(std::fabs(low), std::fabs(high));
        if (!std::isfinite(y) || y < low - slack || y > high + slack)
            std::abort();
    };
    for (int i = 0; i < points.size(); ++i) {
        if (table.getValue(points[i].x) != points[i].y)
            std::abort(); // exact at every point
        inSpan(points[i].x);
        if (i + 1 < points.size())
            inSpan(points[i].x / 2 + points[i + 1].x / 2);
    }
    inSpan(-1e308);
    inSpan(1e308);
    return 0;
}
