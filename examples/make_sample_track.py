#!/usr/bin/env python3
"""Writes sample.trl, the TRL20 track log of the sample photos (run from this folder).

A TRL20 record is 20 little-endian bytes: the UTC time in seconds since 1970 (unsigned 32 bits),
the latitude and the longitude (singles, degrees, north and east positive), the three high-order
bytes of the altitude single (metres), the speed single (km/h) and one unused byte.
"""
import calendar
import struct


def utc(camera_time, zone_hours=9):
    """UTC seconds of a camera time set to UTC+9:00."""
    return calendar.timegm(camera_time) - zone_hours * 3600


def record(time, latitude, longitude, altitude, speed):
    altitude_bytes = struct.pack('<f', altitude)
    return (struct.pack('<Iff', time, latitude, longitude) + altitude_bytes[1:4] +
            struct.pack('<f', speed) + b'\0')


# Three points around each photo's time: the photo lies between the first two.
points = []
for camera_time, track in [
    ((2008, 3, 15, 9, 52, 1), [(-90, 35.3190, 139.5460, 12.0, 3.6),    # Nikon_D70.jpg
                               (30, 35.3198, 139.5476, 14.0, 4.2),
                               (150, 35.3205, 139.5490, 15.0, 3.9)]),
    ((2008, 5, 4, 16, 47, 24), [(-90, 36.7575, 139.5985, 640.0, 2.5),  # Pentax_K10D.jpg
                                (30, 36.7580, 139.5990, 642.0, 3.0),
                                (150, 36.7586, 139.5997, 645.0, 2.8)]),
    ((2008, 5, 30, 15, 56, 1), [(-90, 35.7160, 139.7708, 20.0, 1.8),   # Canon_40D.jpg
                                (30, 35.7164, 139.7713, 21.0, 2.0),
                                (150, 35.7169, 139.7719, 21.0, 1.5)]),
    # Panasonic_DMC-FZ30.jpg: the logger was off; the nearest points are 1000 seconds away.
    ((2008, 7, 16, 11, 33, 20), [(-1000, 35.0116, 135.7681, 45.0, 0.0),
                                 (1000, 35.0120, 135.7690, 46.0, 0.0)]),
]:
    for offset, latitude, longitude, altitude, speed in track:
        points.append(record(utc(camera_time) + offset, latitude, longitude, altitude, speed))

with open('sample.trl', 'wb') as out:
    out.write(b''.join(points))
