# The module says which release of the libraries it belongs to.
import os
import re

import orin


def test_version_is_the_projects():
    assert re.fullmatch(r"\d+\.\d+(\.\d+)*", orin.__version__)
    assert orin.__version__ == os.environ["ORIN_VERSION"]
