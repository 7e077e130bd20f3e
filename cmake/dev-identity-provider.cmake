# Initial cache for test builds: the sign-in talks to the OpenID Connect peer
# that the tests start on loopback (tests/peers/oauth) instead of the
# production tenant. Pass it with -C; FORCE makes it win over values that an
# earlier configure of the same build tree left in the cache.
set(TVX_LOGIN_HOST "localhost" CACHE STRING "" FORCE)
set(TVX_TOKEN_PORT "31843" CACHE STRING "" FORCE)
set(TVX_TENANT_DOMAIN "tervanix.onmicrosoft.com" CACHE STRING "" FORCE)
set(TVX_CLIENT_ID "0e7a9c64-5b21-4f3d-8a10-6c2e4b9d7f58" CACHE STRING "" FORCE)
set(TVX_REDIRECT_URI "https://localhost:31843/auth/callback" CACHE STRING "" FORCE)
