"""Makes the package kelo importable for the scripts of this directory: the
installed package when there is one, else the one built in build/python."""
import os
import sys


def import_kelo():
    try:
        import kelo
    except ImportError:
        here = os.path.dirname(os.path.abspath(__file__))
        sys.path.insert(0, os.path.join(here, os.pardir, "build", "python"))
        try:
            import kelo
        except ImportError:
            sys.exit("the Python package kelo is neither installed nor built in build/python "
                     "(bash scripts/build.sh builds it; run the scripts with /usr/bin/python3)")
    return kelo
