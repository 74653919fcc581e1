// Display-picture thumbnails: the centred square of a picture scaled bilinearly in 16.16
// fixed point, byte for byte as the other clients of the system scale it.
#pragma once

#include <QImage>
#include <QString>

// Fills Target, whose size the caller has set, with Source scaled bilinearly; both become
// 24-bit RGB. Equal sizes copy the source unchanged.
void StretchBitmapBilinear(QImage& source, QImage& target);
// The centred square of Source scaled to Size by Size (24-bit RGB); null for an empty source
// or a Size below 1.
QImage MakeSquareThumbnail(const QImage& source, int size);
// The square thumbnail of a .bmp, .jpg, .jpeg or .png file (extension in any case); null on
// any failure or another extension.
QImage LoadPictureThumbnail(const QString& fileName, int size);
