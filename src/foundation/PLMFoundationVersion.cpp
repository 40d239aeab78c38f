// Placeholder translation unit until the foundation classes land.
namespace plm_foundation_placeholder {}
