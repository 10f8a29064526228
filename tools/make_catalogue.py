#!/usr/bin/env python3
"""Writes catalogue files (851-byte records) for the demo, the tests and the benchmark.

  make_catalogue.py sample OUT          the bundled sample: about 20 movies that show the format
  make_catalogue.py random N SEED OUT   N records in all, random text, every code, some deleted
  make_catalogue.py real N SEED OUT     N records in all that look like a collection: titles,
                                        directors, casts, descriptions and codes as people keep
                                        them, a few in French or German, some deleted
  make_catalogue.py sparse N OUT        N records in all, movies all zero bytes (a sparse file)
"""
import random
import struct
import sys

RECORD = 851


def counted(text, capacity, fill=b" "):
    """A length byte and the storage, filled past the text (text may be bytes or str)."""
    data = text.encode("cp437") if isinstance(text, str) else text
    assert len(data) <= capacity
    return bytes([len(data)]) + data + fill * (capacity - len(data))


def control(count):
    return b"RDX" + bytes([2, 0, 1]) + struct.pack("<H", count & 0xFFFF) + bytes(843)


def header(series, tag="RX200"):
    names = b"".join(counted(s, 18) if s else counted(" " * 18, 18) for s in series)
    names += counted(" " * 18, 18) * (43 - len(series))
    return counted(tag, 5) + names + bytes(28)


def movie(sort_title, title=None, director="", series=43, year=0, runlen=0, actors=(),
          rating=1, tape="", description=(), copy=1, tape_format=1, mpaa=1, fidelity=1,
          colour=1, counter="", raw_sound=None):
    actors = list(actors) + [""] * (10 - len(actors))
    lines = list(description) + [""] * (7 - len(description))
    sound = raw_sound if raw_sound is not None else (colour << 4) | fidelity
    record = (counted(sort_title, 50) + counted(director, 20) + bytes([series]) +
              struct.pack("<hh", year, runlen) + b"".join(counted(a, 20) for a in actors) +
              bytes([rating]) + counted(tape, 4) + b"".join(counted(l, 70) for l in lines) +
              counted(title if title is not None else sort_title, 50) +
              bytes([copy, tape_format, mpaa, sound]) + counted(counter, 5))
    assert len(record) == RECORD
    return record


def sample():
    series = ["Space Patrol", "Detective Lane", "", "Frontier Tales", "Caf\u00e9 Stories"]
    movies = [
        movie("Afternoon Express", director="R. Marlow", series=2, year=1954, runlen=98,
              actors=["Ann Keller", "Tom Brandt"], rating=9, tape="A01", copy=2, tape_format=2,
              mpaa=3, fidelity=2, colour=3, counter="00120",
              description=["A night train, a missing letter", "and a detective on holiday."]),
        movie("Beyond the Ridge", director="L. Ortega", series=4, year=1962, runlen=121,
              actors=["Jack Dunmore", "Rosa Vidal", "Sam Okafor"], rating=10, tape="A01",
              copy=2, tape_format=2, mpaa=2, fidelity=3, colour=2, counter="01450",
              description=["Settlers cross the mountains before winter."]),
        movie("Caf\u00e9 de la Gare", director="M. Lef\u00e8vre", series=5, year=1971, runlen=88,
              actors=["Chlo\u00e9 Martin", "Andr\u00e9 Roux"], rating=8, tape="A02", copy=3,
              tape_format=3, mpaa=4, fidelity=2, colour=2, counter="00033",
              description=["Subtitled. R\u00e9sum\u00e9 on the box: \u00bd hour of credits."]),
        movie("Deep Orbit", director="K. Yamada", series=1, year=1979, runlen=132,
              actors=["Lena Frost", "Olu Adeyemi", "Pat Quinn", "Mia Sorensen"], rating=11,
              tape="A03", copy=2, tape_format=4, mpaa=5, fidelity=4, colour=2, counter="02210",
              description=["The Space Patrol answers a signal", "from beyond Neptune.",
                           "Director's cut."]),
        movie("Detective Lane Returns", director="R. Marlow", series=2, year=1958, runlen=76,
              actors=["Tom Brandt"], rating=7, tape="A04", copy=3, tape_format=2, mpaa=2,
              fidelity=2, colour=3, counter="00007"),
        movie("Old Entry", description=["deleted"], tape="A05"),
        movie("Evening Tide", director="S. Haas", year=1985, runlen=104,
              actors=["Ida Berg", "Nils Ek"], rating=6, tape="A05", copy=4, tape_format=5,
              mpaa=6, fidelity=3, colour=2, counter="03300",
              description=["Borrowed from a friend; return by spring."]),
        movie("Fast Lane", director="D. Price", year=1988, runlen=95,
              actors=["Ray Stone", "Kim Lee"], rating=5, tape="A06", copy=2, tape_format=2,
              mpaa=6, fidelity=4, colour=2, counter="00500"),
        movie("Grand Canal", director="V. Bellini", year=1949, runlen=110,
              actors=["Marco Ferri"], rating=4, tape="B01", copy=3, tape_format=6,
              mpaa=2, fidelity=2, colour=4, counter="01000",
              description=["Colorized edition of the black and white original."]),
        movie("Home Movies 1986", director="", year=1986, runlen=45, rating=2, tape="B02",
              copy=2, tape_format=5, mpaa=8, fidelity=2, colour=2, counter="",
              description=["Summer at the lake.", "Kept for the family."]),
        movie("Island Doctor", director="H. Tan", year=1966, runlen=99,
              actors=["Grace Imai", "Leo Park"], rating=3, tape="B03", copy=3, tape_format=3,
              mpaa=2, fidelity=1, colour=2, counter="00444"),
        movie("Jupiter Station", director="K. Yamada", series=1, year=1983, runlen=117,
              actors=["Lena Frost", "Olu Adeyemi"], rating=8, tape="B04", copy=2,
              tape_format=7, mpaa=4, fidelity=3, colour=2, counter="00210"),
        movie("Kings of the Road", director="W. Brandt", series=4, year=1975, runlen=140,
              actors=["Hal Moser", "Eva Klein"], rating=10, tape="B05", copy=2, tape_format=8,
              mpaa=5, fidelity=2, colour=2, counter="01999",
              description=["Tape format noted as 'other' by the previous owner."]),
        movie("Late Show", director="P. Novak", year=1991, runlen=-1,
              actors=["Iris Hale"], rating=1, tape="B06", copy=1, tape_format=1, mpaa=7,
              fidelity=1, colour=1, counter="99999", description=["Running time unknown."]),
        movie("Mixed Codes", director="Unknown", series=0, year=12345, runlen=1000,
              rating=0, tape="C01", copy=0, tape_format=9, mpaa=255, raw_sound=0x00,
              counter="00001",
              description=["Out-of-range codes: the table shows what they clamp to."]),
        movie("Night Harbour", director="F. Costa", series=44, year=1947, runlen=87,
              actors=["Joan Avery", "Ben Cole"], rating=12, tape="C02", copy=5,
              tape_format=2, mpaa=9, raw_sound=0xF5, counter="00300"),
        movie("Open Country", director="L. Ortega", series=4, year=1968, runlen=101,
              actors=["Jack Dunmore"], rating=7, tape="C03", copy=2, tape_format=2, mpaa=3,
              fidelity=3, colour=2, counter="00800",
              description=["Third of the Frontier Tales."]),
        movie("Deleted Scenes", director="Various", year=2001, runlen=30, rating=2,
              tape="C04", copy=3, tape_format=4, mpaa=2, fidelity=4, colour=2,
              counter="00010", description=["Deleted"]),
        movie("Quiet Street", director="A. Ivanova", year=1957, runlen=92,
              actors=["Olga Petrova", "Yuri Sokol"], rating=9, tape="C05", copy=2,
              tape_format=2, mpaa=2, fidelity=2, colour=3, counter="01234",
              description=["Na\u00efve and charming; \u00bd of the tape is a second film."]),
        movie("Removed Later", description=["deleted"]),
        movie("Zebra Crossing", director="T. Wong", year=1999, runlen=100,
              actors=["Ada Chan", "Max Ho", "Lia Ng", "Ben Yu", "Kai Lo", "Zoe Ma", "Ian Po",
                      "Eli Wu", "Sue Ko", "Tim Xu"], rating=11, tape="C06", copy=2,
              tape_format=4, mpaa=5, fidelity=4, colour=2, counter="02000",
              description=["All ten actor columns are filled.", "Line 2", "Line 3", "Line 4",
                           "Line 5", "Line 6", "Line 7 is the last line."]),
    ]
    # A text shorter than it once was keeps the old characters in its storage.
    stale = bytearray(movies[7])
    stale[51:72] = counted("D. Price", 20, b" ")
    stale[52 + 8:52 + 16] = b"-Holmes "
    movies[7] = bytes(stale)
    return control(len(movies) + 2) + header(series) + b"".join(movies)


def random_text(rng, capacity):
    length = rng.randint(0, capacity)
    data = bytes(rng.choice(range(32, 256)) for _ in range(length))
    garbage = bytes(rng.randrange(256) for _ in range(capacity - length))
    return bytes([length]) + data + garbage


def random_catalogue(count, seed):
    rng = random.Random(seed)
    series = ["Series %d" % k for k in range(1, 21)]
    out = [control(count), header(series)]
    for n in range(2, count):
        if n % 17 == 0:
            out.append(movie("Deleted %d" % n, description=["deleted"]))
            continue
        record = bytearray(rng.randbytes(RECORD))
        record[0:51] = random_text(rng, 50)
        record[293:364] = random_text(rng, 70)
        if record[293] == 7 and record[294:301] == b"deleted":
            record[293] = 8
        for offset, code in ((72, n % 256), (287, (n * 3) % 256), (841, (n * 5) % 256),
                             (842, (n * 7) % 256), (843, (n * 11) % 256), (844, (n * 13) % 256)):
            record[offset] = code
        out.append(bytes(record))
    return b"".join(out)


TITLE_WORDS = ("night train lady river house man woman city return secret blue red summer winter "
               "love war story king queen dark road home island moon star gold journey ghost "
               "heart sea mountain west east holiday letter street harbour station garden "
               "shadow fire storm silver window doctor stranger captain detective valley "
               "bridge empire voyage dream kiss song midnight morning evening desert forest "
               "castle wedding murder escape hunter rider thief widow son daughter brother "
               "sister angel devil crown sword ship wind rain snow sun sky earth").split()
TITLE_FORMS = ("The {A} {B}", "{A} of the {B}", "The {A}", "{A} and {B}", "A {A} in {C}",
               "Return of the {A}", "{A} {B} {N}", "The Last {A}", "{A}'s {B}", "{C} {A}",
               "Beyond the {A}", "Night of the {A}", "The {A} {B}s", "{A}")
PLACES = ("Paris Rome Berlin Vienna Tokyo Chicago Texas Havana Cairo Lisbon Casablanca Monaco "
          "Alaska Venice Brooklyn Memphis Dublin Madrid").split()
FOREIGN = ("Caf\u00e9 de la Gare", "La Belle \u00c9poque", "Der M\u00fcde Tod",
           "Les Enfants du Paradis", "\u00e0 bout de souffle", "Die Stra\u00dfe",
           "Fr\u00e4ulein Doktor", "Le Cha\u00eet Noir", "El Se\u00f1or", "Na\u00efve Hearts")
FIRST = ("Ann Tom Jack Rosa Sam Chlo\u00e9 Andr\u00e9 Mary John Peter Anna Luis Grace Henry "
         "James Clara Walter Ingrid Marcel J\u00fcrgen Fran\u00e7ois Lena Olu Mia Ray Kim "
         "Ida Nils Hal Eva Iris Joan Ben Olga Yuri Ada Max Lia Kai Zoe Ian Sue Tim Bette "
         "Cary Fred Ginger Orson Rita Humphrey Lauren Marlene Greta Spencer").split()
LAST = ("Keller Brandt Dunmore Vidal Okafor Martin Roux Smith Garcia M\u00fcller Frost Adeyemi "
        "Quinn Sorensen Berg Ek Stone Lee Ferri Imai Park Moser Klein Hale Avery Cole Petrova "
        "Sokol Chan Ho Ng Yu Lo Ma Po Wu Ko Xu Davis Grant Astaire Rogers Welles Hayworth "
        "Bogart Bacall Dietrich Garbo Tracy Hepburn O'Hara Lef\u00e8vre Fischer Sch\u00f6n "
        "Novak Costa Bellini Ortega Yamada Haas Price Tan Wong Ivanova Marlow").split()
DESCRIPTION_WORDS = ("a the of and in to on with from after before his her their young old "
                     "small town family war night train detective missing letter holiday "
                     "settlers cross mountains winter signal space patrol director's cut "
                     "subtitled recorded from TV commercials cut borrowed friend return by "
                     "spring copy tape second film colorized edition original black white "
                     "sequel remake classic musical comedy western thriller romance drama "
                     "picture sound fine poor good end missing last minutes lent to uncle "
                     "bought at market box damaged label says").split()


def real_catalogue(count, seed):
    """A collection as its owner would have kept it: most records whole, cast lists of a few,
    descriptions of a line or two, tapes numbered in order, a few titles in French or German."""
    rng = random.Random(seed)
    series = ["Space Patrol", "Detective Lane", "Frontier Tales", "Caf\u00e9 Stories",
              "James Bond", "Carry On", "Pink Panther", "Star Voyage", "Hammer Horror",
              "Marx Brothers"]
    directors = ["%s. %s" % (rng.choice(FIRST)[0], rng.choice(LAST)) for _ in range(400)]
    people = ["%s %s" % (rng.choice(FIRST), rng.choice(LAST)) for _ in range(3000)]

    def title():
        if rng.random() < 0.03:
            return rng.choice(FOREIGN)
        words = {"A": rng.choice(TITLE_WORDS).capitalize(),
                 "B": rng.choice(TITLE_WORDS).capitalize(), "C": rng.choice(PLACES),
                 "N": rng.choice(["II", "III", "2", "Part Two", "1953", "Returns"])}
        return rng.choice(TITLE_FORMS).format(**words)[:50]

    def line():
        words = [rng.choice(DESCRIPTION_WORDS) for _ in range(rng.randint(3, 12))]
        text = " ".join(words)
        return (text[0].upper() + text[1:] + rng.choice([".", ".", "!", "; ", ", \u00bd hour"]))[:70]

    out = [control(count), header(series)]
    for n in range(2, count):
        if rng.random() < 0.02:
            out.append(movie(title(), description=["deleted"]))
            continue
        name = title()
        # A sort title drops the article, as catalogues sort them.
        sort = name[4:] + ", The" if name.startswith("The ") else name
        cast = rng.sample(people, min(10, max(0, int(rng.gauss(3, 2)))))
        lines = [line() for _ in range(rng.choice([0, 0, 1, 1, 1, 2, 2, 3, 4]))]
        out.append(movie(sort[:50], title=name, director=rng.choice(directors) if
                         rng.random() < 0.9 else "",
                         series=rng.randint(1, len(series)) if rng.random() < 0.1 else 43,
                         year=rng.randint(1920, 1999), runlen=rng.randint(60, 200),
                         actors=cast, rating=rng.randint(1, 12),
                         tape="%s%02d" % ("ABCDEFGHJK"[(n // 100) % 10], n % 100),
                         description=lines, copy=rng.randint(1, 5),
                         tape_format=rng.choice([1, 2, 2, 2, 3, 4, 5]), mpaa=rng.randint(1, 9),
                         fidelity=rng.randint(1, 4), colour=rng.randint(1, 4),
                         counter="%05d" % rng.randrange(0, 6000, 5) if rng.random() < 0.7
                         else ""))
    return b"".join(out)


def main(argv):
    if len(argv) == 3 and argv[1] == "sample":
        data, path = sample(), argv[2]
    elif len(argv) == 5 and argv[1] == "random":
        data, path = random_catalogue(int(argv[2]), int(argv[3])), argv[4]
    elif len(argv) == 5 and argv[1] == "real":
        data, path = real_catalogue(int(argv[2]), int(argv[3])), argv[4]
    elif len(argv) == 4 and argv[1] == "sparse":
        count, path = int(argv[2]), argv[3]
        with open(path, "wb") as f:
            f.write(control(count) + header([]))
            f.truncate(count * RECORD)
        return 0
    else:
        sys.stderr.write(__doc__)
        return 2
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
