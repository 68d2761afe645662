"""``python -m cuheam``: the ``cuheam`` command."""

import sys

from cuheam.cli import main

sys.exit(main())
